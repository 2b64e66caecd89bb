// The content-addressing pieces in process: varints, base32, CIDs, murmur3, the file and
// directory DAGs and the CAR writer. Expected CIDs and bytes come from the JavaScript
// tools (ipfs-car 3.1.0 and @ipld/unixfs 3.0.0 run on the same inputs), from the RFCs
// and from the murmur3 reference's own verification test; the provenance hash is checked
// against sha256sum.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "export/provenance.hpp"
#include "ipfs/car_writer.hpp"
#include "ipfs/directory.hpp"
#include "ipfs/multiformats.hpp"
#include "ipfs/murmur3.hpp"
#include "support/workspace.hpp"

namespace tessellor::ipfs {
namespace {

using test_support::TempDir;

std::string Hex(std::string_view bytes) {
  return ToHex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string Bytes(std::string_view text) { return std::string(text); }

TEST(Varint, EncodesSevenBitGroupsLeastSignificantFirst) {
  const struct {
    uint64_t value;
    const char* hex;
  } cases[] = {{0, "00"},
               {1, "01"},
               {127, "7f"},
               {128, "8001"},
               {300, "ac02"},
               {16383, "ff7f"},
               {16384, "808001"},
               {(uint64_t{1} << 32) - 1, "ffffffff0f"},
               {UINT64_MAX, "ffffffffffffffffff01"}};
  for (const auto& c : cases) {
    std::string out = "x";
    AppendVarint(out, c.value);
    EXPECT_EQ(Hex(out.substr(1)), c.hex) << c.value;
    EXPECT_EQ(VarintSize(c.value), out.size() - 1) << c.value;
  }
}

TEST(Base32Lower, MatchesRfc4648WithoutPadding) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "my"},
                                                       {"fo", "mzxq"},
                                                       {"foo", "mzxw6"},
                                                       {"foob", "mzxw6yq"},
                                                       {"fooba", "mzxw6ytb"},
                                                       {"foobar", "mzxw6ytboi"}};
  for (const auto& [in, out] : cases) {
    const std::string text(in);
    EXPECT_EQ(Base32Lower(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
              out)
        << in;
  }
}

TEST(Cid, KnownBlocksPrintAsTheToolsPrintThem) {
  EXPECT_EQ(Cid::Of(kCodecRaw, "").ToString(),
            "bafkreihdwdcefgh4dqkjv67uzcmw7ojee6xedzdetojuzjevtenxquvyku");
  EXPECT_EQ(Cid::Of(kCodecRaw, "hello\n").ToString(),
            "bafkreicysg23kiwv34eg2d7qweipxwosdo2py4ldv42nbauguluen5v6am");
  // The empty UnixFS directory: a PBNode holding only Data {Type: Directory}.
  const std::string empty_directory = EncodeDirectoryNode({});
  EXPECT_EQ(Hex(empty_directory), "0a020801");
  EXPECT_EQ(Cid::Of(kCodecDagPb, empty_directory).ToString(),
            "bafybeiczsscdsbs7ffqz55asqdf3smv6klcw3gofszvwlyarci47bgf354");
  const auto bytes = Cid::Of(kCodecDagPb, empty_directory).Bytes();
  EXPECT_EQ(bytes.size(), kCidSize);
  EXPECT_EQ(Hex(std::string(bytes.begin(), bytes.begin() + 4)), "01701220");
}

// SMHasher's verification of MurmurHash3_x64_128: hash the keys {}, {0}, {0, 1}, ... of
// lengths 0 to 255 with seed 256 - length, each 16-byte result in little-endian order
// (h1 then h2), then hash those 4096 bytes with seed 0; the first four bytes, read as a
// little-endian number, are 0x6384BA69.
TEST(Murmur3, PassesTheReferenceVerificationTest) {
  std::string key;
  std::string hashes;
  for (int length = 0; length < 256; ++length) {
    const auto h = Murmur3X64_128(key, static_cast<uint32_t>(256 - length));
    for (const uint64_t half : h) {
      for (int byte = 0; byte < 8; ++byte) hashes.push_back(static_cast<char>(half >> (8 * byte)));
    }
    key.push_back(static_cast<char>(length));
  }
  const uint64_t h1 = Murmur3X64_128(hashes, 0)[0];
  EXPECT_EQ(static_cast<uint32_t>(h1), 0x6384BA69u);
}

TEST(Murmur3, SixtyFourBitFormMatchesTheUnixfsTools) {
  // murmur364 of @multiformats/murmur3, as hex of its eight bytes; the keys cover an empty
  // tail, every tail length class and a whole 16-byte block with and without a tail.
  const std::pair<const char*, uint64_t> cases[] = {{"", 0x0000000000000000},
                                                    {"a", 0x85555565f6597889},
                                                    {"hello", 0xcbd8a7b341bd9b02},
                                                    {"1.png", 0x039ecc12f77d0c12},
                                                    {"abcdefghijklmnop", 0xc4ca3ca3224cb723},
                                                    {"abcdefghijklmnopq", 0x7564747f88bda657},
                                                    {"edition-1000.json", 0x057e82ac0597b1fb}};
  for (const auto& [key, hash] : cases) {
    EXPECT_EQ(Murmur3X64_64(key), hash) << key;
    EXPECT_EQ(HamtBucket(key, 0), hash >> 56) << key;
    EXPECT_EQ(HamtBucket(key, 7), hash & 0xff) << key;
  }
  // Past 64 bits the next frame hashes the name and the frame's number.
  EXPECT_EQ(HamtBucket("a", 8), Murmur3X64_64(Bytes("a\x01")) >> 56);
}

// Files in a temporary folder, opened for WriteDirectoryCar.
class Files {
 public:
  void Add(const std::string& name, const std::string& bytes) {
    test_support::WriteFileBytes(dir_.Path(name), bytes);
    const int fd = open(dir_.Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fds_.emplace_back(fd);
    entries_.push_back(CarEntry{name, fd});
  }
  const std::vector<CarEntry>& entries() const { return entries_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_{"tessellor-ipfs"};
  std::vector<FileDescriptor> fds_;
  std::vector<CarEntry> entries_;
};

// A CAR written into a temporary file; `bytes` is its content.
struct Car {
  Result<std::string> root = Status::Error("not written");
  std::string bytes;
};

Car WriteCar(const std::vector<CarEntry>& entries, const DagLayout& layout = {},
             const std::string& before = "") {
  TempDir dir("tessellor-car");
  const std::string path = dir.Path("out.car");
  FileDescriptor out(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  EXPECT_EQ(write(out.get(), before.data(), before.size()), static_cast<ssize_t>(before.size()));
  Car car;
  car.root = WriteDirectoryCar(entries, out.get(), layout);
  std::string error;
  const std::vector<uint8_t> bytes = test_support::ReadFileBytes(path, error);
  car.bytes.assign(bytes.begin(), bytes.end());
  return car;
}

// The file's bytes: byte i of a file of n bytes is (31 i + n) mod 251.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + size) % 251);
  return bytes;
}

TEST(WriteDirectoryCar, SmallFolderIsByteForByteWhatIpfsCarWrites) {
  // `ipfs-car pack --no-wrap DIR --output FILE` of a folder holding a = "hello\n" and an
  // empty b: header, the two raw leaves in name order, the directory last.
  Files files;
  files.Add("b", "");
  files.Add("a", "hello\n");
  const Car car = WriteCar(files.entries());
  ASSERT_TRUE(car.root.ok()) << car.root.message();
  EXPECT_EQ(*car.root, "bafybeiepovk2monw2wsiqf63zudbwcqzh4k5cteuevgh7ib3zcc7zyamly");
  EXPECT_EQ(
      Hex(car.bytes),
      "3aa265726f6f747381d82a582500017012208f7555a639b6d5a48817dbcd061b0a193f15d14c94254c7fa03b"
      "c885fce00c5e6776657273696f6e012a015512205891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d0"
      "8286a2e846f6be0368656c6c6f0a2401551220e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca4"
      "95991b7852b8558201017012208f7555a639b6d5a48817dbcd061b0a193f15d14c94254c7fa03bc885fce00c"
      "5e122b0a24015512205891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03120161"
      "1806122b0a2401551220e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8551201"
      "6218000a020801");
}

TEST(WriteDirectoryCar, LayoutsMatchTheJavaScriptImporter) {
  // Root CIDs from @ipld/unixfs with the same chunk size, links per node and sharding
  // threshold (tests/ipfs-car/unixfs_pack.mjs). Small chunks make files of 0 to 100 bytes
  // reach trees three and six levels deep, and the boundaries around full nodes (12, 13,
  // 27, 28 bytes at 4-byte chunks and 3 links); 40 names over 256 buckets share some
  // buckets, so the sharded folder has shards below its root.
  Files deep;
  for (const size_t size : {0, 1, 3, 4, 5, 12, 13, 27, 28, 40, 100}) {
    deep.Add(std::string(1, 'f').append(std::to_string(size)), Pattern(size));
  }
  Files editions;
  for (int i = 1; i <= 40; ++i) {
    editions.Add("edition-" + std::to_string(i) + ".json", std::to_string(i) + "\n");
  }
  const struct {
    const Files& files;
    DagLayout layout;
    const char* root;
  } cases[] = {
      {deep, {4, 3, 1000}, "bafybeicm4bezc6oqn2wq4ypdgbnwimh2xrul74fjfj73sbs62oi5xb56yu"},
      {deep, {4, 2, 1000}, "bafybeibmuq74elgkphgnofrjm6ek2ekclv55csajxf2wzzq7e6qmanlnfe"},
      {editions,
       {kChunkSize, kMaxLinks, 3},
       "bafybeiffktodncwgkftxkjjwycrloxm2wg4uleqam6oavpzoerzuvteccy"},
      {editions, {}, "bafybeibe7ejjnooruxzvhnkvl7nyrefkfo4urafhuxbqstmcgk4hp34tfy"},
  };
  for (const auto& c : cases) {
    const Car car = WriteCar(c.files.entries(), c.layout);
    ASSERT_TRUE(car.root.ok()) << car.root.message();
    EXPECT_EQ(*car.root, c.root) << c.layout.chunk_size << " " << c.layout.max_links << " "
                                 << c.layout.shard_above;
  }
}

TEST(WriteDirectoryCar, StartsAtTheOutputOffsetAndReadsEntriesFromTheirStart) {
  Files files;
  files.Add("b", "");
  files.Add("a", "hello\n");
  for (const CarEntry& entry : files.entries()) lseek(entry.fd, 0, SEEK_END);
  const Car car = WriteCar(files.entries(), {}, "prefix");
  ASSERT_TRUE(car.root.ok()) << car.root.message();
  EXPECT_EQ(*car.root, "bafybeiepovk2monw2wsiqf63zudbwcqzh4k5cteuevgh7ib3zcc7zyamly");
  EXPECT_EQ(car.bytes.substr(0, 6), "prefix");
  EXPECT_EQ(car.bytes.substr(6), WriteCar(files.entries()).bytes);
  for (const CarEntry& entry : files.entries()) {
    EXPECT_EQ(lseek(entry.fd, 0, SEEK_CUR), lseek(entry.fd, 0, SEEK_END)) << "offset moved";
  }
}

TEST(WriteDirectoryCar, RefusesBadNamesBeforeWritingAnything) {
  const struct {
    std::vector<std::string> names;
    const char* message;
  } cases[] = {
      {{"a", ""}, "unable to pack \"\": a name in a folder cannot be empty"},
      {{"."}, "unable to pack \".\""},
      {{".."}, "unable to pack \"..\""},
      {{"images/1.png"}, "unable to pack \"images/1.png\""},
      {{Bytes(std::string_view("a\0b", 3))}, "nor hold \"/\" or a NUL byte"},
      {{"1.png", "2.png", "1.png"}, "unable to pack \"1.png\" twice"},
  };
  for (const auto& c : cases) {
    std::vector<CarEntry> entries;
    for (const std::string& name : c.names) entries.push_back(CarEntry{name, -1});
    const Car car = WriteCar(entries);
    ASSERT_FALSE(car.root.ok());
    EXPECT_NE(car.root.message().find(c.message), std::string::npos) << car.root.message();
    EXPECT_EQ(car.bytes, "");
  }
}

TEST(WriteDirectoryCar, ReportsUnreadableEntriesAndUnpatchableOutput) {
  TempDir dir("tessellor-car");
  FileDescriptor folder(open(dir.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Car unreadable = WriteCar({{"1.png", folder.get()}});
  ASSERT_FALSE(unreadable.root.ok());
  EXPECT_EQ(unreadable.root.message(), "unable to read 1.png due to an error: Is a directory");

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const FileDescriptor read_end(pipe_fds[0]);
  const FileDescriptor write_end(pipe_fds[1]);
  const Result<std::string> piped = WriteDirectoryCar({}, write_end.get());
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.message(),
            "unable to write the CAR file due to an error: it must be a regular file, not "
            "opened for appending, so its header can be written last");

  const std::string path = dir.Path("append.car");
  const FileDescriptor appending(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
  EXPECT_FALSE(WriteDirectoryCar({}, appending.get()).ok());
}

TEST(WriteFolderCar, OpensEachFileBeneathTheFolder) {
  TempDir dir("tessellor-car");
  test_support::WriteFileBytes(dir.Path("images/a"), "hello\n");
  test_support::WriteFileBytes(dir.Path("images/b"), "");
  test_support::WriteFileBytes(dir.Path("secret"), "x");
  ASSERT_EQ(symlink("../secret", dir.Path("images/link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.Path("images/sub").c_str(), 0755), 0);
  Result<Folder> folder = Folder::Open(dir.Path("images"));
  ASSERT_TRUE(folder.ok());
  const std::string out_path = dir.Path("out.car");
  const FileDescriptor out(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));

  const Result<std::string> root = WriteFolderCar(*folder, {"b", "a"}, out.get());
  ASSERT_TRUE(root.ok()) << root.message();
  EXPECT_EQ(*root, "bafybeiepovk2monw2wsiqf63zudbwcqzh4k5cteuevgh7ib3zcc7zyamly");

  const Result<std::string> outside = WriteFolderCar(*folder, {"a", "link"}, out.get());
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.message(), "unable to open " + dir.Path("images/link") +
                                   " due to an error: a symbolic link leading out of " +
                                   dir.Path("images/"));
  const Result<std::string> sub = WriteFolderCar(*folder, {"sub"}, out.get());
  ASSERT_FALSE(sub.ok());
  EXPECT_EQ(sub.message(),
            "unable to open " + dir.Path("images/sub") + " due to an error: a folder, not a file");
}

// The CAR of one large file (three full 1 MiB leaves, copied in the kernel, and a short
// one) and one small file given from memory, built file by file, against the same files
// packed by WriteDirectoryCar. The large file also comes from another file system when
// there is one at /dev/shm, where the kernel cannot copy and the bytes go through a read.
TEST(CarBuilder, PacksFilesAndBytesAsWriteDirectoryCarDoes) {
  const std::string large = Pattern(3 * kChunkSize + 7);
  Files files;
  files.Add("a.png", large);
  files.Add("b.json", "{}\n");
  const Car expected = WriteCar(files.entries());
  ASSERT_TRUE(expected.root.ok()) << expected.root.message();

  std::vector<std::string> sources = {files.dir().Path("a.png")};
  struct stat here {
  }, shm{};
  std::string elsewhere;
  if (stat(files.dir().dir().c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 &&
      here.st_dev != shm.st_dev) {
    elsewhere = "/dev/shm/tessellor-car-" + std::to_string(getpid());
    test_support::WriteFileBytes(elsewhere, large);
    sources.push_back(elsewhere);
  }
  for (const std::string& source : sources) {
    TempDir dir("tessellor-car");
    const FileDescriptor out(open(dir.Path("out.car").c_str(), O_RDWR | O_CREAT, 0644));
    const FileDescriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    Result<CarBuilder> car = CarBuilder::Start(out.get());
    ASSERT_TRUE(car.ok()) << car.message();
    FileHasher hasher;
    const Result<FileHashes> hashes = hasher.Hash(in.get(), source, true);
    ASSERT_TRUE(hashes.ok()) << hashes.message();
    EXPECT_EQ(hashes->chunks.size(), 4u);
    EXPECT_EQ(hashes->whole, Sha256(large)) << "the whole file's digest beside its chunks'";
    ASSERT_TRUE(car->AddFile("a.png", in.get(), *hashes, source).ok());
    ASSERT_TRUE(car->AddBytes("b.json", "{}\n").ok());
    const Result<std::string> root = car->Finish();
    ASSERT_TRUE(root.ok()) << root.message();
    EXPECT_EQ(*root, *expected.root) << source;
    std::string error;
    const std::vector<uint8_t> bytes = test_support::ReadFileBytes(dir.Path("out.car"), error);
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected.bytes) << source;
  }
  if (!elsewhere.empty()) unlink(elsewhere.c_str());

  // A one-chunk file's whole digest is its leaf's; an empty file's is that of no bytes.
  FileHasher hasher;
  const Result<FileHashes> small = hasher.Hash(files.entries()[1].fd, "b.json", true);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->whole, Sha256("{}\n"));
  Files empty;
  empty.Add("e", "");
  const Result<FileHashes> none = hasher.Hash(empty.entries()[0].fd, "e", true);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->chunks.empty());
  EXPECT_EQ(none->whole, Sha256(""));
}

// Files come in name order, once each, and unchanged between their read and their packing:
// the bytes copied into the CAR must be the bytes hashed.
TEST(CarBuilder, RefusesNamesOutOfOrderAndFilesChangedAfterTheirRead) {
  TempDir dir("tessellor-car");
  const FileDescriptor out(open(dir.Path("out.car").c_str(), O_RDWR | O_CREAT, 0644));
  Result<CarBuilder> car = CarBuilder::Start(out.get());
  ASSERT_TRUE(car.ok());
  ASSERT_TRUE(car->AddBytes("b", "x").ok());
  EXPECT_EQ(car->AddBytes("a", "x").message(),
            "unable to pack \"a\" after \"b\": files are added in name order");
  EXPECT_EQ(car->AddBytes("b", "x").message(),
            "unable to pack \"b\" twice: names in a folder are unique");

  const std::string path = dir.Path("c");
  const struct {
    const char* what;
    std::string rewritten;
    timespec modified;
  } cases[] = {
      {"longer", "hello, world\n", {0, UTIME_NOW}},
      {"same size, later", "HELLO\n", {1'000'000'000, 0}},
  };
  for (const auto& c : cases) {
    test_support::WriteFileBytes(path, "hello\n");
    const FileDescriptor in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    FileHasher hasher;
    const Result<FileHashes> hashes = hasher.Hash(in.get(), "c", false);
    ASSERT_TRUE(hashes.ok());
    test_support::WriteFileBytes(path, c.rewritten);
    const timespec times[2] = {{0, UTIME_OMIT}, c.modified};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(car->AddFile("c", in.get(), *hashes, "c").message(),
              "unable to pack c: it changed while it was packed")
        << c.what;
  }
}

// Runs a shell command and returns what it printed.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST(Provenance, MatchesSha256sumOfTheConcatenatedDigests) {
  TempDir dir("tessellor-provenance");
  // Token order, not name order; an empty file and one of several read pieces.
  const std::vector<std::pair<std::string, std::string>> tokens = {
      {"2.png", "second"}, {"1.png", ""}, {"10.png", Pattern(3 * 1024 * 1024 + 7)}};
  std::vector<FileDescriptor> fds;
  std::vector<TokenFile> files;
  std::string expected_joined;
  for (const auto& [name, bytes] : tokens) {
    test_support::WriteFileBytes(dir.Path(name), bytes);
    fds.emplace_back(open(dir.Path(name).c_str(), O_RDONLY | O_CLOEXEC));
    files.push_back(TokenFile{name, fds.back().get()});
    expected_joined += Shell("sha256sum '" + dir.Path(name) + "' | cut -c1-64 | tr -d '\\n'");
  }
  test_support::WriteFileBytes(dir.Path("joined"), expected_joined);
  const std::string expected_hash = Shell("sha256sum '" + dir.Path("joined") + "' | cut -c1-64");

  const Result<Provenance> provenance = ComputeProvenance(files);
  ASSERT_TRUE(provenance.ok()) << provenance.message();
  ASSERT_EQ(provenance->digests.size(), 3u);
  std::string joined;
  for (const std::string& digest : provenance->digests) joined += digest;
  EXPECT_EQ(joined, expected_joined);
  EXPECT_EQ(provenance->hash + "\n", expected_hash);

  const Result<Provenance> failed = ComputeProvenance({TokenFile{"3.png", -1}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "unable to read 3.png due to an error: Bad file descriptor");
}

}  // namespace
}  // namespace tessellor::ipfs
