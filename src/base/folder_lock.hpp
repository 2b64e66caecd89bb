// The lock one tessellor command holds on a folder while it works on it: flock(2) on a
// read-only descriptor of the folder itself, so no file is added to the folder, and the
// lock ends with the process however it ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/status.hpp"

namespace tessellor {

enum class LockMode {
  kShared,     // readers: check, report
  kExclusive,  // writers, and export, which reads to publish
};

// How long a command waits for another one to let go of a folder before it is refused.
inline constexpr std::chrono::milliseconds kLockWait{3000};

// A held lock, or none when the folder could not be opened (there is nothing to guard).
class FolderLock {
 public:
  FolderLock() = default;

  // Locks the folder at `path` in `mode`, waiting up to `wait` while another process holds
  // it. A folder that cannot be opened gives an empty lock. Refused with "another tessellor
  // command is working on <shown>" (and the holder's process id, when the system's lock
  // table names exactly one) once the wait is over.
  static Result<FolderLock> Take(const std::string& path, std::string_view shown, LockMode mode,
                                 std::chrono::milliseconds wait = kLockWait);

  bool held() const { return fd_.valid(); }
  // Whether the held folder is the folder at `path` (the same device and inode).
  bool Covers(const std::string& path) const;

 private:
  explicit FolderLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// The process holding a lock on the file with `device` and `inode` other than this one,
// from /proc/locks; 0 when none or several hold it, or the table cannot be read.
int LockHolder(dev_t device, ino_t inode);

}  // namespace tessellor
