// car_pack: packs the regular files of one folder into a CARv1 file with tessellor's
// writer and prints the root CID, for the tests that check it against ipfs-car and for
// the benchmark.
//
//   car_pack [--chunk-size N] [--max-links N] [--shard-above N] <folder> <out.car>
//
// The options change the DAG layout from the defaults of `ipfs-car pack` (1 MiB chunks,
// 1024 links, sharded above 1000 entries), so small inputs can reach deep file trees and
// sharded directories. Every entry of the folder must be a regular file (or a link to one
// inside it): sub-folders are refused. Exit 0 on success, 1 on failure, 2 on bad arguments.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "ipfs/car_writer.hpp"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "car_pack: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Packs the files of a folder into a CARv1 file and prints the root CID."};
  tessellor::ipfs::DagLayout layout;
  std::string folder_path;
  std::string out_path;
  app.add_option("--chunk-size", layout.chunk_size, "bytes per leaf")
      ->check(CLI::Range(size_t{1}, size_t{1} << 30));
  app.add_option("--max-links", layout.max_links, "links per file node")
      ->check(CLI::Range(size_t{2}, size_t{1} << 20));
  app.add_option("--shard-above", layout.shard_above, "entries above which a folder is sharded");
  app.add_option("folder", folder_path, "the folder to pack")->required();
  app.add_option("out", out_path, "the CAR file to write")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }

  auto folder = tessellor::Folder::Open(folder_path);
  if (!folder.ok()) return Fail(folder.message());
  auto listing = tessellor::ListFolder(*folder);
  if (!listing.ok()) return Fail(listing.message());
  std::vector<std::string> names;
  for (const tessellor::FolderEntry& entry : *listing) names.push_back(entry.name);

  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return Fail(out_path + ": " + tessellor::SystemError(errno));
  auto root = tessellor::ipfs::WriteFolderCar(*folder, names, out, layout);
  const bool closed = ::close(out) == 0;
  if (!root.ok() || !closed) {
    ::unlink(out_path.c_str());
    return Fail(root.ok() ? out_path + ": " + tessellor::SystemError(errno) : root.message());
  }
  std::printf("%s\n", root->c_str());
  return 0;
}
