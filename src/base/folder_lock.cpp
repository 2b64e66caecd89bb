// Folder locks: flock(2) polled without blocking, so the wait is bounded and an
// interruption is never stuck in the kernel.
#include "base/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/logger.hpp"

namespace tessellor {
namespace {

// Take opens the folder and repeats a non-blocking flock on its descriptor until it succeeds or
// the deadline passes; when refused, it has LockHolder look up the folder's device and inode in
// /proc/locks so the message can name a process. The descriptor moves into the returned
// FolderLock, and closing it releases the lock. Covers compares device and inode, so two spellings
// of one folder's path match.
constexpr std::string_view kBusy = "another tessellor command is working on %v";
constexpr std::string_view kBusyHeld = "another tessellor command is working on %v (process %v)";
constexpr std::chrono::milliseconds kPoll{50};

}  // namespace

int LockHolder(dev_t device, ino_t inode) {
  std::ifstream table("/proc/locks");
  if (!table) return 0;
  char wanted[64];
  // The text must match the table's own form, device numbers in hex and inode in decimal: device
  // 259:2 with inode 77 gives "103:02:77".
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device), minor(device),
                static_cast<unsigned long long>(inode));
  const int self = static_cast<int>(::getpid());
  int holder = 0;
  std::string line;
  while (std::getline(table, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, advisory, access, file;
    int pid = 0;
    // A waiter's "->" lands in `kind`, so this test skips waiters as well as other kinds of lock.
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> advisory >> access >> pid >> file) || file != wanted) continue;
    if (pid <= 0 || pid == self) continue;
    // Shared locks can have several holders, and naming one would mislead; the same process on two
    // lines still counts as one.
    if (holder != 0 && holder != pid) return 0;
    holder = pid;
  }
  return holder;
}

Result<FolderLock> FolderLock::Take(const std::string& path, std::string_view shown, LockMode mode,
                                    std::chrono::milliseconds wait) {
  // O_CLOEXEC matters for the lock too: a descriptor inherited by another program would keep it
  // held after this one is closed.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return FolderLock();
  const int operation = (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd.get(), operation) != 0) {
    if (errno == EINTR) continue;
    // A file system without flock (some network ones) cannot be guarded: go on unlocked.
    if (errno != EWOULDBLOCK) return FolderLock();
    // Checked only after a failed attempt, so even a zero wait tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      struct stat status {};
      const int holder =
          ::fstat(fd.get(), &status) == 0 ? LockHolder(status.st_dev, status.st_ino) : 0;
      return Status::Error(holder > 0 ? FormatMessage(kBusyHeld, {shown, holder})
                                      : FormatMessage(kBusy, {shown}));
    }
    std::this_thread::sleep_for(kPoll);
  }
  return FolderLock(std::move(fd));
}

bool FolderLock::Covers(const std::string& path) const {
  struct stat mine {};
  struct stat other {};
  // held() comes first, so an empty lock covers nothing and fstat never gets -1.
  return held() && ::fstat(fd_.get(), &mine) == 0 && ::stat(path.c_str(), &other) == 0 &&
         mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

}  // namespace tessellor
