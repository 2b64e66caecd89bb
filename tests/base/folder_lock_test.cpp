// The folder lock: shared holders together, an exclusive one alone, a refusal naming the
// holder after a bounded wait, and nothing added to the folder.
#include "base/folder_lock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/workspace.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A child process holding `path` locked in `operation` until it is killed.
class Holder {
 public:
  // Returns only after the child has sent a byte, which it does once it has the lock, so a test
  // never races with the locking. If the child fails first, its exit closes the last write end and
  // the read gives 0, failing the expectation instead of hanging.
  Holder(const std::string& path, int operation) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child opens the folder itself because a flock lock belongs to the open file
      // description; the endless pause below keeps that open.
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, operation) != 0) ::_exit(1);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  ~Holder() { Release(); }
  void Release() {
    // Makes a second call harmless: the pid is reset after the wait, so the destructor cannot
    // signal an unrelated process that was given the same number.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(FolderLock, ExclusiveAloneSharedTogetherAndTheHolderNamed) {
  test_support::TempDir dir;
  const std::string out = dir.Path("out");
  std::filesystem::create_directory(out);
  {
    Holder writer(out, LOCK_EX);
    for (LockMode mode : {LockMode::kShared, LockMode::kExclusive}) {
      Result<FolderLock> refused = FolderLock::Take(out, "./out/", mode, 200ms);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.message(), "another tessellor command is working on ./out/ (process " +
                                       std::to_string(writer.pid()) + ")");
    }
    writer.Release();  // the lock ends with its process
    // Can succeed at once, since Release waits for the killed process to be gone and the kernel
    // drops its lock with its last descriptor.
    EXPECT_TRUE(FolderLock::Take(out, "./out/", LockMode::kExclusive, 200ms)->held());
  }
  {
    Holder reader(out, LOCK_SH);
    Result<FolderLock> shared = FolderLock::Take(out, "./out/", LockMode::kShared, 200ms);
    ASSERT_TRUE(shared.ok());
    EXPECT_TRUE(shared->held());
    // This process reads too: its own lock is left out, the other holder named.
    EXPECT_EQ(FolderLock::Take(out, "./out/", LockMode::kExclusive, 200ms).message(),
              "another tessellor command is working on ./out/ (process " +
                  std::to_string(reader.pid()) + ")");
  }
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST(FolderLock, AFolderThatCannotBeOpenedIsNotLocked) {
  test_support::TempDir dir;
  // A missing folder gives a successful result without a lock, so ok() alone does not prove that
  // anything is locked; held() must be asked.
  Result<FolderLock> missing = FolderLock::Take(dir.Path("none"), "./none/", LockMode::kExclusive);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->held());
  EXPECT_FALSE(std::filesystem::exists(dir.Path("none")));
}

TEST(FolderLock, CoversTheSameFolderUnderAnotherName) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.Path("out/export"));
  std::filesystem::create_directory_symlink(dir.Path("out"), dir.Path("link"));
  Result<FolderLock> lock = FolderLock::Take(dir.Path("out"), "./out/", LockMode::kExclusive);
  ASSERT_TRUE(lock.ok());
  // Covers goes by the folder reached and not by its spelling: the link and "out/export/.." both
  // lead to out, while export inside it is a different folder.
  EXPECT_TRUE(lock->Covers(dir.Path("link")));
  EXPECT_TRUE(lock->Covers(dir.Path("out/export/..")));
  EXPECT_FALSE(lock->Covers(dir.Path("out/export")));
}

}  // namespace
}  // namespace tessellor
