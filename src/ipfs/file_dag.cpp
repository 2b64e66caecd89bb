/*
 * Groups a file's leaf links into tree nodes by carrying, like counting in base max_links_. Each
 * leaf enters level 0 through Push; a level that fills is encoded by CloseNode, put into the sink
 * and emptied, and its link moves one level up. Finish then closes the partly filled levels from
 * the bottom.
 */
#include "ipfs/file_dag.hpp"

#include <cassert>

namespace tessellor::ipfs {

Status FileDag::AddChunk(std::string_view chunk) {
  assert(!chunk.empty());
  const Cid cid = Cid::Of(kCodecRaw, chunk);
  if (Status status = sink_.Put(cid, chunk); !status.ok()) return status;
  return AddLeaf(cid, chunk.size());
}

Status FileDag::AddLeaf(const Cid& cid, uint64_t size) {
  assert(size > 0);
  return Push(0, FileLink{cid, size, size});
}

Result<FileLink> FileDag::CloseNode(std::vector<FileLink>& parts) {
  const std::string node = EncodeFileNode(parts);
  FileLink link{Cid::Of(kCodecDagPb, node), 0, DagSize<FileLink>(node, parts)};
  for (const FileLink& part : parts) link.content_size += part.content_size;
  if (Status status = sink_.Put(link.cid, node); !status.ok()) return status;
  parts.clear();
  return link;
}

Status FileDag::Push(size_t level, const FileLink& link) {
  if (levels_.size() <= level) levels_.resize(level + 1);
  levels_[level].push_back(link);
  if (levels_[level].size() < max_links_) return Status::Ok();
  Result<FileLink> node = CloseNode(levels_[level]);
  if (!node.ok()) return node.status();
  return Push(level + 1, *node);
}

Result<FileLink> FileDag::Finish() {
  if (levels_.empty()) {
    const Cid cid = Cid::Of(kCodecRaw, "");
    if (Status status = sink_.Put(cid, ""); !status.ok()) return status;
    return FileLink{cid, 0, 0};
  }
  // With max_links_ 2 and three leaves, level 0 starts with one link and level 1 with one node.
  // The lone leaf gets its own node, which fills level 1 and makes the root on level 2; level 1,
  // now empty, is skipped.
  for (size_t level = 0;; ++level) {
    const bool top = level + 1 == levels_.size();
    std::vector<FileLink>& links = levels_[level];
    if (top && links.size() == 1) return links.front();
    if (links.empty()) continue;
    Result<FileLink> node = CloseNode(links);
    if (!node.ok()) return node.status();
    // Push may grow levels_ and invalidate `links`, so each round fetches it anew.
    if (Status status = Push(level + 1, *node); !status.ok()) return status;
  }
}

}  // namespace tessellor::ipfs
