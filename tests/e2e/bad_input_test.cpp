// End-to-end tests of bad input met during production: damaged or unreadable layer files
// and output folders that cannot take a file. Each ends the run with its Error line and
// exit status 1, keeping the files of earlier artworks and writing nothing of later ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using test_support::DnaId;
using namespace test_support::icons;

// ---------------------------------------------------------------------------------------
// Hand-made files, for what no encoder would write.

std::string BigEndian32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string PngChunk(const std::string& type, const std::string& data) {
  std::vector<uint8_t> chunk;
  test_support::AppendPngChunk(chunk, type,
                               {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  return std::string(chunk.begin(), chunk.end());
}

std::string Zlib(const std::string& raw) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_zlib_compress_bound(compressor, raw.size()), '\0');
  out.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// A PNG whose header says `width` x `height` RGBA8, with a little image data of zeros:
// consistent chunks and CRCs, so only the declared size is wrong.
std::string PngWithHeader(uint32_t width, uint32_t height) {
  const std::string ihdr = BigEndian32(width) + BigEndian32(height) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
         PngChunk("IDAT", Zlib(std::string(4096, '\0'))) + PngChunk("IEND", "");
}

// A GIF of 2x1 pixels with a 2-entry colour table whose pixels are 200 and 1: LZW codes
// of 9 bits (minimum code size 8), clear, 200, 1, end.
std::string GifWithIndexBeyondItsTable() {
  std::string bits;
  uint32_t accumulator = 0;
  int count = 0;
  for (uint32_t code : {256u, 200u, 1u, 257u}) {
    accumulator |= code << count;
    count += 9;
    while (count >= 8) {
      bits += static_cast<char>(accumulator & 0xFF);
      accumulator >>= 8;
      count -= 8;
    }
  }
  if (count > 0) bits += static_cast<char>(accumulator & 0xFF);
  std::string gif = "GIF89a";
  gif += std::string{2, 0, 1, 0, 0, 0, 0};                       // screen 2x1, no global table
  gif += std::string{0x2C, 0, 0, 0, 0, 2, 0, 1, 0, char(0x80)};  // descriptor, 2-entry table
  gif += std::string{0, 0, 0, char(255), char(255), char(255)};  // black, white
  gif += std::string{8, static_cast<char>(bits.size())} + bits + std::string{0, 0x3B};
  return gif;
}

// ---------------------------------------------------------------------------------------

// Layer "a" holds good^1e18.png, the bad file with weight 1e9 and late^1.png: the first
// DNA takes the good element, the second the bad one, and the third would take late
// (each but with odds of about 1e-9). So artwork 1 is written and the run ends at 2.
struct BadLayerCase {
  std::string name;
  std::string file;  // the bad element's file name
  std::function<void(const test_support::TempWorkspace&, const std::string& path)> make;
  std::string verb;    // "open" or "read"
  std::string reason;  // the exact error text, or empty when it is the decoder's own words
  bool skip_as_root = false;
};

TEST(BadInputE2eThreaded, BadLayerFileEndsTheRunKeepingEarlierArtworks) {
  test_support::TempWorkspace scratch;
  scratch.WritePngRgba8("valid.png", 8, 8, test_support::SolidRgba(8, 8, 1, 2, 3, 255));
  const std::string valid = scratch.ReadFile("valid.png");
  auto bytes = [](std::string data) {
    return [data](const test_support::TempWorkspace& ws, const std::string& path) {
      ws.WriteFile(path, data);
    };
  };
  // The valid PNG with the CRC of its IDAT chunk damaged.
  std::string crc_error = valid;
  {
    const size_t idat = crc_error.find("IDAT");
    const size_t length = static_cast<unsigned char>(crc_error[idat - 1]) |
                          static_cast<size_t>(static_cast<unsigned char>(crc_error[idat - 2])) << 8;
    crc_error[idat + 4 + length] = static_cast<char>(crc_error[idat + 4 + length] ^ 0x55);
  }
  test_support::GifSpec no_image;
  no_image.width = 2;
  no_image.height = 2;
  no_image.global_colours = {{0, 0, 0}, {255, 255, 255}};
  const std::string jpeg(
      "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);

  const std::vector<BadLayerCase> cases = {
      {"truncated PNG", "bad^1000000000.png", bytes(valid.substr(0, valid.size() / 2)), "read", ""},
      {"PNG cut inside the signature", "bad^1000000000.png", bytes(valid.substr(0, 5)), "read",
       "image: unknown format"},
      {"CRC error", "bad^1000000000.png", bytes(crc_error), "read", ""},
      {"zero-sized PNG", "bad^1000000000.png", bytes(PngWithHeader(0, 4)), "read", ""},
      {"PNG declaring 65535 x 65535", "bad^1000000000.png", bytes(PngWithHeader(65535, 65535)),
       "read", ""},
      {"PNG declaring 2^31 x 1", "bad^1000000000.png", bytes(PngWithHeader(0x80000000u, 1)), "read",
       ""},
      {"JPEG named .png", "bad^1000000000.png", bytes(jpeg), "read", "image: unknown format"},
      {"empty file", "bad^1000000000.png", bytes(""), "read", "image: unknown format"},
      {"GIF with no image", "bad^1000000000.gif",
       [no_image](const test_support::TempWorkspace& ws, const std::string& path) {
         ws.WriteGif(path, no_image);
       },
       "read", ""},
      {"GIF indices beyond its colour table", "bad^1000000000.gif",
       bytes(GifWithIndexBeyondItsTable()), "read", ""},
      {"file with mode 000", "bad^1000000000.png",
       [valid](const test_support::TempWorkspace& ws, const std::string& path) {
         ws.WriteFile(path, valid);
         ASSERT_EQ(chmod(ws.Path(path).c_str(), 0), 0);
       },
       "open", "Permission denied", /*skip_as_root=*/true},
      {"link to nothing", "bad^1000000000.png",
       [](const test_support::TempWorkspace& ws, const std::string& path) {
         ASSERT_EQ(symlink("nowhere.png", ws.Path(path).c_str()), 0);
       },
       "open", "No such file or directory"},
      {"link to a directory", "bad^1000000000.png",
       [](const test_support::TempWorkspace& ws, const std::string& path) {
         ws.MakeDir("elsewhere");
         ASSERT_EQ(symlink("../../elsewhere", ws.Path(path).c_str()), 0);
       },
       "read", ""},
  };
  for (const BadLayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.skip_as_root && geteuid() == 0) continue;  // root reads whatever the mode says
    test_support::TempWorkspace ws;
    Json config = {{"layers_directory", "./layers"},
                   {"output_directory", "./out"},
                   {"delimitter", "^"},
                   {"artwork", {{"prefix", "art"}, {"width", 2}, {"height", 2}}},
                   {"layers", Json::array({{{"name", "a"}, {"opacity", 1}}})},
                   {"Metadata", {{"export", true}}}};
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/a/good^1000000000000000000.png", 2, 2,
                     test_support::SolidRgba(2, 2, 255, 0, 0, 255));
    ws.WritePngRgba8("layers/a/late^1.png", 2, 2, test_support::SolidRgba(2, 2, 0, 0, 255, 255));
    c.make(ws, "layers/a/" + c.file);
    test_support::RunResult run = test_support::Run(ws.dir(), "3\n", {}, {}, 30);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 1);
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[lines.size() - 2],
              kSuccess + "(1) new artwork generated with dna: " + DnaId(".agood"));
    const std::string head =
        kError + "unable to " + c.verb + " ./layers/a/" + c.file + " due to an error: ";
    if (c.reason.empty()) {
      EXPECT_THAT(lines.back(), StartsWith(head));
      EXPECT_GT(lines.back().size(), head.size()) << "the error says what is wrong";
    } else {
      EXPECT_EQ(lines.back(), head + c.reason);
    }
    EXPECT_THAT(ws.List("out/images"), ElementsAre("art-1.png"));
    EXPECT_THAT(ws.List("out/json"), ElementsAre("art-1.json"));
    test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
    EXPECT_EQ(png.error, "");
    EXPECT_EQ(png.rgba, test_support::SolidRgba(2, 2, 255, 0, 0, 255));
  }
}

// A named pipe in a layer folder is an element like any other file; opening it for
// reading must not wait for a writer that never comes.
TEST(BadInputE2e, NamedPipeAsLayerFileDoesNotHang) {
  test_support::TempWorkspace ws;
  Json config = {{"layers_directory", "./layers"},
                 {"output_directory", "./out"},
                 {"delimitter", "^"},
                 {"artwork", {{"prefix", "art"}, {"width", 2}, {"height", 2}}},
                 {"layers", Json::array({{{"name", "a"}, {"opacity", 1}}})}};
  ws.WriteConfig(config.dump());
  ws.MakeDir("layers/a");
  ASSERT_EQ(mkfifo(ws.Path("layers/a/pipe.png").c_str(), 0644), 0);
  test_support::RunResult run = test_support::Run(ws.dir(), "1\n", {}, {}, 15);
  ASSERT_FALSE(run.timed_out) << "the run waits on the pipe for ever";
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            kError + "unable to read ./layers/a/pipe.png due to an error: not a regular file");
  EXPECT_THAT(ws.List("out/images"), IsEmpty());
}

// Layers are decoded ahead of the artworks that draw them; a damaged file that no artwork
// draws (odds about 1e-18 here) must not end or mark the run.
TEST(BadInputE2e, DamagedFileThatNoArtworkDrawsIsNotReported) {
  test_support::TempWorkspace ws;
  Json config = {
      {"layers_directory", "./layers"},
      {"output_directory", "./out"},
      {"delimitter", "^"},
      {"artwork", {{"prefix", "art"}, {"width", 2}, {"height", 2}}},
      {"layers", Json::array({{{"name", "a"}, {"opacity", 1}}, {{"name", "b"}, {"opacity", 1}}})}};
  ws.WriteConfig(config.dump());
  ws.WritePngRgba8("layers/a/good^1000000000000000000.png", 2, 2,
                   test_support::SolidRgba(2, 2, 255, 0, 0, 255));
  ws.WriteFile("layers/a/bad^1.png", "\x89PNG\r\n");
  for (int i = 0; i < 4; ++i) {
    ws.WritePngRgba8("layers/b/" + std::to_string(i) + ".png", 2, 2,
                     test_support::SolidRgba(2, 2, 0, static_cast<uint8_t>(i), 0, 128));
  }
  test_support::RunResult run = test_support::Run(ws.dir(), "4\n", {}, {}, 30);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("bad^1.png"), std::string::npos) << run.err;
  EXPECT_EQ(ws.List("out/images").size(), 4u);
}

// Output folders that cannot take a file. Folder creation is not checked at start-up, so
// the first file written into such a folder ends the run.
TEST(BadInputE2e, OutputFolderThatCannotTakeAFileEndsTheRun) {
  struct Case {
    std::string name;
    std::function<void(const test_support::TempWorkspace&)> prepare;
    std::string path;                  // the file that cannot be created
    std::string reason;                // the system's text
    std::vector<std::string> written;  // files that are there after the run
    bool skip_as_root = false;
  };
  const std::vector<Case> cases = {
      {"images is a regular file",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("out/images", "not a folder"); },
       "./out/images/art-1.png",
       "Not a directory",
       {}},
      {"output directory is a regular file",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("out", "not a folder"); },
       "./out/images/art-1.png",
       "Not a directory",
       {}},
      {"images is read-only",
       [](const test_support::TempWorkspace& ws) {
         ws.MakeDir("out/images");
         ASSERT_EQ(chmod(ws.Path("out/images").c_str(), 0555), 0);
       },
       "./out/images/art-1.png",
       "Permission denied",
       {},
       true},
      {"json is read-only",
       [](const test_support::TempWorkspace& ws) {
         ws.MakeDir("out/json");
         ASSERT_EQ(chmod(ws.Path("out/json").c_str(), 0555), 0);
       },
       "./out/json/art-1.json",
       "Permission denied",
       {"out/images/art-1.png"},
       true},
      {"gifs is a regular file",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("out/gifs", "not a folder"); },
       "./out/gifs/art-1.gif",
       "Not a directory",
       {"out/images/art-1.png", "out/json/art-1.json"}},
      {"gif-json is a regular file",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("out/gif-json", "not a folder"); },
       "./out/gif-json/art-1.json",
       "Not a directory",
       {"out/images/art-1.png", "out/json/art-1.json", "out/gifs/art-1.gif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.skip_as_root && geteuid() == 0) continue;
    test_support::TempWorkspace ws;
    Json config = {{"layers_directory", "./layers"},
                   {"output_directory", "./out"},
                   {"delimitter", "^"},
                   {"artwork", {{"prefix", "art"}, {"width", 2}, {"height", 2}}},
                   {"layers", Json::array({{{"name", "a"}, {"opacity", 1}}})},
                   {"gif", {{"export", true}}},
                   {"Metadata", {{"export", true}}}};
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/a/red.png", 2, 2, test_support::SolidRgba(2, 2, 255, 0, 0, 255));
    c.prepare(ws);
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1);
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              kError + "unable to create " + c.path + " due to an error: " + c.reason);
    for (const std::string& file : c.written) {
      EXPECT_TRUE(ws.Exists(file)) << file;
      EXPECT_NE(ws.ReadFile(file), "") << file;
    }
    // Read-only folders back to writable, so the workspace can be removed.
    chmod(ws.Path("out/images").c_str(), 0755);
    chmod(ws.Path("out/json").c_str(), 0755);
  }
}

}  // namespace
}  // namespace tessellor
