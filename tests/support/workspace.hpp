// Temporary folders for tests: a bare one for unit tests and a workspace with helpers to
// write fixtures into it and to read and list what a run left there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/gif.hpp"
#include "support/png.hpp"

namespace tessellor::test_support {

// Writes `bytes` to `path`, creating its parent directories. Throws on failure.
void WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The bytes of a file; empty with `error` set when it cannot be opened.
std::vector<uint8_t> ReadFileBytes(const std::string& path, std::string& error);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& dir);

// A fresh directory under $TMPDIR (mkdtemp) that is removed with everything in it when
// the object goes out of scope; TESSELLOR_KEEP_WORKSPACE keeps it for a look after a
// failing test.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tessellor-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& dir() const { return dir_; }
  std::filesystem::path path() const { return dir_; }
  // dir() + "/" + relative.
  std::string Path(const std::string& relative) const;

 private:
  std::string dir_;
};

// A temporary directory the real binary runs in. Paths given to the helpers are relative
// to it.
class TempWorkspace : public TempDir {
 public:
  TempWorkspace() : TempDir("tessellor-e2e") {}

  // Writes config.json with `json_text` as it stands (no checking: tests send bad files too).
  void WriteConfig(const std::string& json_text) const;
  // Writes any file, creating its parent directories.
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  // Creates a directory and its parents.
  void MakeDir(const std::string& relative) const;
  // An 8-bit RGBA PNG from width * height * 4 straight (not premultiplied) samples.
  void WritePngRgba8(const std::string& relative, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& rgba) const;
  // A PNG of any colour type, depth and interlace (see PngSpec).
  void WritePng(const std::string& relative, const PngSpec& spec) const;
  void WriteGif(const std::string& relative, const GifSpec& spec) const;

  bool Exists(const std::string& relative) const;
  bool IsDirectory(const std::string& relative) const;
  std::string ReadFile(const std::string& relative) const;
  // Names in a directory, sorted, without "." and "..".
  std::vector<std::string> List(const std::string& relative) const;
};

}  // namespace tessellor::test_support
