// Temporary folders and the file helpers the tests write fixtures and read results with.
#include "support/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tessellor::test_support {
namespace {

namespace fs = std::filesystem;

// Creates a temporary folder per object, fills it with fixture files and reads results back,
// resolving the names tests give against that folder. Text, PNG and GIF fixtures all end in
// WriteBytes, which makes missing parent folders and replaces an existing file. Failures are
// mostly thrown as std::runtime_error; ReadFileBytes reports through its error argument instead.
// The destructor removes the folder with everything in it unless an environment variable asks to
// keep it.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Reads errno, so call it straight after the failing call.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void WriteBytes(const std::string& path, const void* bytes, size_t size) {
  fs::path p(path);
  // A bare file name has no parent, and there is then no folder to create.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot create " + path);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) Fail("cannot write " + path);
}

}  // namespace

void WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
  WriteBytes(path, bytes.data(), bytes.size());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  WriteBytes(path, bytes.data(), bytes.size());
}

// An empty file and a failed open both return an empty vector; only error tells them apart. It is
// left untouched on success, so pass it in empty.
std::vector<uint8_t> ReadFileBytes(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return {};
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  // Lists one level only, subfolders included, and throws when dir cannot be opened.
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified. The sort compares text, so 10.json comes before 2.json.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------------------
// TempDir

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp needs the pattern to end in six X characters, which
  // it replaces to get a unique name.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the final name into its argument, so it gets a mutable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) Fail(ErrnoText("mkdtemp " + pattern));
  dir_ = buffer.data();
}

TempDir::~TempDir() {
  // TESSELLOR_KEEP_WORKSPACE keeps the folder for a look after a failing test.
  if (std::getenv("TESSELLOR_KEEP_WORKSPACE") != nullptr) {
    std::fprintf(stderr, "workspace kept: %s\n", dir_.c_str());
    return;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string TempDir::Path(const std::string& relative) const { return dir_ + "/" + relative; }

// ---------------------------------------------------------------------------------------
// TempWorkspace

void TempWorkspace::WriteConfig(const std::string& json_text) const {
  WriteFile("config.json", json_text);
}

void TempWorkspace::WriteFile(const std::string& relative, const std::string& bytes) const {
  WriteFileBytes(Path(relative), bytes);
}

void TempWorkspace::MakeDir(const std::string& relative) const {
  fs::create_directories(Path(relative));
}

void TempWorkspace::WritePngRgba8(const std::string& relative, uint32_t width, uint32_t height,
                                  const std::vector<uint8_t>& rgba) const {
  // The spec's defaults, 8 bits and colour type 6, already describe RGBA8. rgba must hold width *
  // height * 4 bytes, so 16 for a 2 by 2 picture; libspng refuses another size.
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.data = rgba;
  WritePng(relative, spec);
}

void TempWorkspace::WritePng(const std::string& relative, const PngSpec& spec) const {
  // Rethrows with the fixture's name, since libspng's message does not say which file was being
  // made. Write failures pass through here too.
  try {
    WriteFileBytes(Path(relative), EncodePngFixture(spec));
  } catch (const std::runtime_error& e) {
    Fail(std::string("png fixture ") + relative + ": " + e.what());
  }
}

void TempWorkspace::WriteGif(const std::string& relative, const GifSpec& spec) const {
  try {
    WriteFileBytes(Path(relative), EncodeGifFixture(spec));
  } catch (const std::runtime_error& e) {
    Fail(std::string("gif fixture ") + relative + ": " + e.what());
  }
}

bool TempWorkspace::Exists(const std::string& relative) const {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link exists here, while IsDirectory
  // follows a link to its target.
  return ::lstat(Path(relative).c_str(), &st) == 0;
}

bool TempWorkspace::IsDirectory(const std::string& relative) const {
  struct stat st {};
  return ::stat(Path(relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempWorkspace::ReadFile(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  if (!in) Fail("cannot open " + Path(relative));
  std::ostringstream bytes;
  // Streaming an empty file sets the fail bit on bytes, but the result is still the correct empty
  // string.
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> TempWorkspace::List(const std::string& relative) const {
  return ListNames(Path(relative));
}

}  // namespace tessellor::test_support
