// The CAR writer checked by an independent implementation: tools/car_pack packs a folder
// with our writer, then ipfs-car 3.1.0 (installed into <build>/test-tools by
// scripts/install-test-tools.sh, which `make test` runs first) reads the roots back,
// unpacks the files, verifying every block's hash on the way, and packs the same folder
// itself: same root, same files, and the same bytes. Layouts the ipfs-car command cannot
// be asked for (small chunks, few links, a low sharding threshold) are checked against
// its library, @ipld/unixfs, through tests/ipfs-car/unixfs_pack.mjs.
//
// Without Node.js and the packages these tests fail, naming the set-up step; with
// TESSELLOR_SKIP_NPM_TESTS=1 they are skipped instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/workspace.hpp"

namespace tessellor {
namespace {

using test_support::ListNames;
using test_support::ReadFileBytes;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TempDir;
using test_support::WriteFileBytes;

constexpr size_t kMiB = 1024 * 1024;

std::string ToolsDir() {
  const char* dir = std::getenv("TESSELLOR_TEST_TOOLS_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TESSELLOR_TEST_TOOLS_DEFAULT;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

class CarE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ipfs_car_ = ToolsDir() + "/node_modules/.bin/ipfs-car";
    if (access(ipfs_car_.c_str(), X_OK) == 0 && access("/usr/bin/env", X_OK) == 0) return;
    const char* skip = std::getenv("TESSELLOR_SKIP_NPM_TESTS");
    if (skip != nullptr && std::string(skip) == "1") {
      GTEST_SKIP() << "ipfs-car is not installed; skipped as TESSELLOR_SKIP_NPM_TESTS=1 asks";
    }
    FAIL() << "ipfs-car is not installed in " << ToolsDir()
           << ": run scripts/install-test-tools.sh <build folder> (make test runs it), or set "
              "TESSELLOR_SKIP_NPM_TESTS=1 to skip the tests that need it";
  }

  // Writes `files` (name, bytes) into the folder `in` of the workspace.
  void MakeFolder(const std::vector<std::pair<std::string, std::string>>& files) const {
    for (const auto& [name, bytes] : files) WriteFileBytes(ws_.Path("in/" + name), bytes);
  }

  // Packs `in` with car_pack (extra `options` first) into `car`; the root CID it printed.
  std::string PackOurs(const std::string& car, std::vector<std::string> options = {}) const {
    options.push_back("in");
    options.push_back(car);
    const RunResult run = RunProgram(TESSELLOR_CAR_PACK, ws_.dir(), "", {}, options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return Trimmed(run.out);
  }

  RunResult IpfsCar(const std::vector<std::string>& args) const {
    return RunProgram(ipfs_car_, ws_.dir(), "", {}, args);
  }

  // Every check ipfs-car offers on the CAR of `in` with the default layout: the root it
  // reads, the files it unpacks, and the root and bytes of its own CAR of the folder.
  void CheckAgainstIpfsCar() const {
    const std::string root = PackOurs("ours.car");
    ASSERT_EQ(root.substr(0, 4), "bafy");

    const RunResult roots = IpfsCar({"roots", "ours.car"});
    EXPECT_EQ(roots.exit_code, 0) << roots.err;
    EXPECT_EQ(roots.out, root + "\n");

    const RunResult unpack = IpfsCar({"unpack", "ours.car", "--output", "unpacked"});
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    ExpectSameFiles("in", "unpacked");

    const RunResult pack = IpfsCar({"pack", "--no-wrap", "in", "--output", "theirs.car"});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_EQ(Trimmed(pack.out), root);
    std::string error;
    EXPECT_TRUE(ReadFileBytes(ws_.Path("ours.car"), error) ==
                ReadFileBytes(ws_.Path("theirs.car"), error))
        << "the CAR files differ";
  }

  void ExpectSameFiles(const std::string& expected, const std::string& actual) const {
    const std::vector<std::string> names = ListNames(ws_.Path(expected));
    ASSERT_EQ(names, ListNames(ws_.Path(actual)));
    for (const std::string& name : names) {
      std::string error;
      EXPECT_TRUE(ReadFileBytes(ws_.Path(expected + "/" + name), error) ==
                  ReadFileBytes(ws_.Path(actual + "/" + name), error))
          << name << " differs after unpacking";
    }
  }

  TempDir ws_{"tessellor-car-e2e"};
  std::string ipfs_car_;
};

TEST_F(CarE2e, SmallFilesMatchIpfsCarByteForByte) {
  MakeFolder({{"1.png", RandomBytes(1000, 1)},
              {"10.png", RandomBytes(70000, 2)},
              {"2.json", "{\"name\": \"#2\"}\n"},
              {"empty", ""},
              {"Zebra", "z"},
              {"n\xC3\xBC"
               "mero 名前.txt",
               "utf-8 name with a space"}});
  CheckAgainstIpfsCar();
}

TEST_F(CarE2e, FilesAroundTheChunkSizeMatchIpfsCar) {
  // One chunk, exactly one chunk, two chunks (the second of one byte), and four.
  MakeFolder({{"a", RandomBytes(kMiB - 1, 3)},
              {"b", RandomBytes(kMiB, 4)},
              {"c", RandomBytes(kMiB + 1, 5)},
              {"d", RandomBytes(3 * kMiB + 5, 6)}});
  CheckAgainstIpfsCar();
}

TEST_F(CarE2e, FoldersAreShardedAboveAThousandEntriesAsIpfsCarShardsThem) {
  for (const int count : {1000, 1001}) {
    SCOPED_TRACE(count);
    std::filesystem::remove_all(ws_.Path("in"));
    std::filesystem::remove_all(ws_.Path("unpacked"));
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i <= count; ++i) {
      files.emplace_back("edition-" + std::to_string(i) + ".json", std::to_string(i));
    }
    MakeFolder(files);
    CheckAgainstIpfsCar();
  }
}

TEST_F(CarE2e, DeepFileTreesAndSmallShardsMatchTheImporter) {
  // Files of 0 to 1000 bytes in 16-byte chunks, 3 links a node: trees up to five levels
  // deep. A threshold of 4 shards the 30 entries; some share a bucket, so shards nest.
  std::vector<std::pair<std::string, std::string>> files;
  for (const size_t size : {0, 1, 16, 17, 48, 49, 144, 145, 432, 433, 1000}) {
    files.emplace_back("f" + std::to_string(size), RandomBytes(size, static_cast<uint32_t>(size)));
  }
  for (int i = 0; i < 19; ++i) files.emplace_back("token-" + std::to_string(i), "t");
  MakeFolder(files);
  const struct {
    const char* chunk_size;
    const char* max_links;
    const char* shard_above;
  } cases[] = {{"16", "3", "1000"}, {"16", "2", "4"}, {"1", "1024", "4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chunk_size) + " " + c.max_links + " " + c.shard_above);
    const std::string root = PackOurs("ours.car", {"--chunk-size", c.chunk_size, "--max-links",
                                                   c.max_links, "--shard-above", c.shard_above});
    const RunResult reference = RunProgram(
        "/usr/bin/env", ws_.dir(), "", {},
        {"node", ToolsDir() + "/unixfs_pack.mjs", c.chunk_size, c.max_links, c.shard_above, "in"});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    EXPECT_EQ(Trimmed(reference.out), root);

    std::filesystem::remove_all(ws_.Path("unpacked"));
    const RunResult unpack = IpfsCar({"unpack", "ours.car", "--output", "unpacked"});
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    ExpectSameFiles("in", "unpacked");
  }
}

// The launch export of the sample workspace: ipfs-car reads the printed root CIDs back
// from images.car and metadata.car, unpacks the files the export holds, and every
// document points at a picture inside images.car.
TEST_F(CarE2e, ExportWithCarMatchesIpfsCar) {
  const RunResult layers =
      RunProgram(TESSELLOR_MAKE_LAYERS, ws_.dir(), "", {}, {"sample", "layers"});
  ASSERT_EQ(layers.exit_code, 0) << layers.err;
  std::filesystem::copy_file(std::string(TESSELLOR_SOURCE_DIR) + "/examples/config.json",
                             ws_.Path("config.json"));
  ASSERT_EQ(test_support::Run(ws_.dir(), "4\n").exit_code, 0);
  const RunResult exported = test_support::Run(
      ws_.dir(), "", {}, {"export", "--standard", "erc721", "--car", "--out", "launch"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  for (const std::string folder : {"images", "metadata"}) {
    SCOPED_TRACE(folder);
    const RunResult roots = IpfsCar({"roots", "launch/" + folder + ".car"});
    ASSERT_EQ(roots.exit_code, 0) << roots.err;
    const std::string cid = Trimmed(roots.out);
    EXPECT_NE(exported.err.find(folder + ".car root " + cid), std::string::npos) << exported.err;
    const RunResult unpack =
        IpfsCar({"unpack", "launch/" + folder + ".car", "--output", "unpacked-" + folder});
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    ExpectSameFiles("launch/" + folder, "unpacked-" + folder);
  }
  const std::string images_cid = Trimmed(IpfsCar({"roots", "launch/images.car"}).out);
  for (const std::string& name : ListNames(ws_.Path("launch/metadata"))) {
    std::string error;
    const std::vector<uint8_t> bytes = ReadFileBytes(ws_.Path("launch/metadata/" + name), error);
    const std::string document(bytes.begin(), bytes.end());
    const std::string picture = name.substr(0, name.find('.')) + ".png";
    EXPECT_NE(document.find("\"image\": \"ipfs://" + images_cid + "/" + picture + "\""),
              std::string::npos)
        << document;
    EXPECT_TRUE(std::filesystem::exists(ws_.Path("unpacked-images/" + picture)));
  }
}

TEST(CarPack, RefusesSubFoldersAndBadOptions) {
  const TempDir ws("tessellor-car-e2e");
  WriteFileBytes(ws.Path("in/a"), "x");
  WriteFileBytes(ws.Path("in/sub/b"), "y");
  const RunResult folder = RunProgram(TESSELLOR_CAR_PACK, ws.dir(), "", {}, {"in", "out.car"});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_NE(folder.err.find("a folder, not a file"), std::string::npos) << folder.err;
  EXPECT_FALSE(std::filesystem::exists(ws.Path("out.car")));
  const RunResult links =
      RunProgram(TESSELLOR_CAR_PACK, ws.dir(), "", {}, {"--max-links", "1", "in", "out.car"});
  EXPECT_EQ(links.exit_code, 2);
}

}  // namespace
}  // namespace tessellor
