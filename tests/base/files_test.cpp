// Folder-relative writing and reading: files written aside then renamed, links at a file's
// name replaced and never followed, folders in our place refused when they are links, and
// reading beneath a root that never leaves it, blocks or reads without bound.
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/workspace.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A failed read is recorded against the path without stopping the test, so the caller's comparison
// still runs on whatever was read.
std::string Slurp(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(ReadWholeFile(path, bytes).ok()) << path;
  return bytes;
}

// Keeps the order ListFolder gives and does not sort. The tests compare with exact lists in byte
// order, so they check the ordering as well as that no extra entry, such as a part file, is left.
// A failed listing is recorded and gives an empty list, because the result has no entries to walk.
std::vector<std::string> Names(const Folder& folder) {
  std::vector<std::string> names;
  Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  EXPECT_TRUE(entries.ok()) << entries.message();
  if (entries.ok()) {
    for (const FolderEntry& entry : *entries) names.push_back(entry.name);
  }
  return names;
}

// Uses lstat, which looks at the link itself; stat would follow it and report its target. A
// missing path also gives false, so callers check the content too.
bool IsLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

TEST(FolderWriteFile, ReplacesTheFileWholeAndLeavesNoPart) {
  test_support::TempDir dir;
  Result<Folder> folder = Folder::Open(dir.dir());
  ASSERT_TRUE(folder.ok()) << folder.message();
  ASSERT_TRUE(folder->WriteFile("a.csv", "one\n").ok());
  // The second text is longer than the first, and the empty file that follows shows that a write
  // of no bytes still makes its file.
  ASSERT_TRUE(folder->WriteFile("a.csv", "two, longer\n").ok());
  ASSERT_TRUE(folder->WriteFile("empty", "").ok());
  EXPECT_EQ(Slurp(dir.Path("a.csv")), "two, longer\n");
  EXPECT_EQ(Slurp(dir.Path("empty")), "");
  EXPECT_EQ(Names(*folder), (std::vector<std::string>{"a.csv", "empty"}));
}

// A link at the name, or at the part file's name, is replaced; what it led to is untouched.
TEST(FolderWriteFile, ReplacesALinkInsteadOfWritingThroughIt) {
  test_support::TempDir dir;
  test_support::WriteFileBytes(dir.Path("notes.txt"), std::string("mine\n"));
  fs::create_directory(dir.Path("report"));
  // Link targets count from the folder holding the link, so "../notes.txt" here is the notes.txt
  // beside report. The three links cover a link at the final name, one at the part name used for
  // rarity.csv, and one whose target does not exist.
  fs::create_symlink("../notes.txt", dir.Path("report/traits.csv"));
  fs::create_symlink("../notes.txt", dir.Path("report/.rarity.csv.partial"));
  fs::create_symlink("../made.txt", dir.Path("report/index.html"));
  Result<Folder> folder = Folder::Open(dir.Path("report"));
  ASSERT_TRUE(folder.ok()) << folder.message();
  for (const char* name : {"traits.csv", "rarity.csv", "index.html"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(folder->WriteFile(name, "ours\n").ok());
    EXPECT_FALSE(IsLink(dir.Path("report/") + name));
    EXPECT_EQ(Slurp(dir.Path("report/") + name), "ours\n");
  }
  EXPECT_EQ(Slurp(dir.Path("notes.txt")), "mine\n");
  // Creating a file through the dangling link would have made this target, even though notes.txt
  // stayed as it was.
  EXPECT_FALSE(fs::exists(dir.Path("made.txt")));
  EXPECT_EQ(Names(*folder), (std::vector<std::string>{"index.html", "rarity.csv", "traits.csv"}));
}

// A write that fails half-way (here the file size limit; a full disk is the same path)
// keeps the earlier file, removes its part and says the system's reason.
TEST(FolderWriteFile, AFailedWriteKeepsTheEarlierFileAndGivesTheSystemsReason) {
  test_support::TempDir dir;
  Result<Folder> folder = Folder::Open(dir.dir());
  ASSERT_TRUE(folder.ok()) << folder.message();
  ASSERT_TRUE(folder->WriteFile("thumb.png", "earlier").ok());
  // The limit is set in a forked child because it applies to a whole process, and a lowered hard
  // limit cannot normally be raised again. Test failures recorded in the child would be lost, so
  // it reports through this pipe and its exit status: 0 when the write failed as wanted, 1 when it
  // succeeded, 2 or 3 when the setup or the report failed.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Of the 10000 bytes written below, only 4096 fit, so the failure comes after part of the
    // content is already on disk.
    const rlimit limit{4096, 4096};
    ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of ending us
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const Status wrote = folder->WriteFile("thumb.png", std::string(10000, 'x'));
    const std::string& message = wrote.message();
    if (::write(pipe_fds[1], message.data(), message.size()) < 0) ::_exit(3);
    ::_exit(wrote.ok() ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[256];
  // Reading ends when the last write end closes, which is why the parent closes its own copy first
  // and the child's goes at its exit. Draining before waitpid also means the child cannot be stuck
  // on a full pipe while the parent waits for it.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status has meaning only after a normal exit; a child ended by a signal stops the test
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail";
  EXPECT_EQ(message, "unable to write " + folder->path() +
                         "thumb.png due to an error: " + SystemError(EFBIG));
  EXPECT_EQ(Slurp(dir.Path("thumb.png")), "earlier");
  // The single name shows that the part file is gone as well as that the earlier file survived.
  EXPECT_EQ(Names(*folder), std::vector<std::string>{"thumb.png"});
}

// Unlike Folder::WriteFile, this writes straight into the named file, so the earlier content is
// lost as soon as it is opened and a failure leaves the new bytes behind.
TEST(CreateInPlace, TruncatesAndAFailedWriteLeavesThePartWrittenWhereItIs) {
  test_support::TempDir dir;
  const std::string path = dir.Path("art-1.png");
  // Longer than both the limit and the new text, so any old byte surviving the open would show in
  // the final comparison.
  test_support::WriteFileBytes(path, std::string(20000, 'o'));
  // Under a 4096-byte file size limit a write of more is cut short at the limit, and the next
  // one fails with EFBIG: the loop reports the system's reason, the single write its shortness.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const rlimit limit{4096, 4096};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    std::string messages;
    // Each pass opens the file again and so starts from empty. With kContinue, 4096 bytes go in
    // and the attempt at the remaining 5904 gives EFBIG; with kFail, the first count of 4096 out
    // of 10000 is already the failure.
    for (const ShortWrite mode : {ShortWrite::kContinue, ShortWrite::kFail}) {
      Result<FileDescriptor> file = CreateInPlace(path, O_WRONLY);
      if (!file.ok()) ::_exit(3);
      messages += WriteAll(file->get(), std::string(10000, 'x'), mode).message() + "|";
    }
    if (::write(pipe_fds[1], messages.data(), messages.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string messages;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    messages.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(messages, SystemError(EFBIG) + "|short write|");
  EXPECT_EQ(Slurp(path), std::string(4096, 'x'));

  // The message is the system's reason alone, without the path, so a caller wanting the path must
  // add it.
  EXPECT_EQ(CreateInPlace(dir.Path("none/art-1.png"), O_WRONLY).message(), SystemError(ENOENT));
  // As a C string this path would end after "a" and create that file. The NUL is added as a
  // one-character string because a literal would be cut short at it.
  EXPECT_EQ(CreateInPlace(dir.Path("a") + std::string(1, '\0') + "b", O_WRONLY).message(),
            SystemError(EINVAL));
  EXPECT_FALSE(fs::exists(dir.Path("a")));
}

TEST(ListFolder, ByPathNamesThePathAsGivenInItsFailure) {
  test_support::TempDir dir;
  // Made in the order b, a, so the sorted result below cannot come from creation order alone.
  test_support::WriteFileBytes(dir.Path("b"), "");
  fs::create_directory(dir.Path("a"));
  Result<std::vector<FolderEntry>> listed = ListFolder(dir.dir());
  ASSERT_TRUE(listed.ok()) << listed.message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "a");
  EXPECT_EQ((*listed)[0].type, DT_DIR);
  EXPECT_EQ((*listed)[1].type, DT_REG);
  // The path exists but is a regular file, so the reason is ENOTDIR and not ENOENT.
  EXPECT_EQ(ListFolder(dir.Path("b")).message(),
            "unable to list " + dir.Path("b") + ": " + SystemError(ENOTDIR));
}

TEST(FolderRemoveLeftovers, RemovesOnlyPartFiles) {
  test_support::TempDir dir;
  for (const char* name :
       {".a.png.partial", ".index.html.partial", "keep.partial", ".partial", "b.png", ".hidden"}) {
    test_support::WriteFileBytes(dir.Path(name), std::string("x"));
  }
  // A folder is kept even when its name has the form of a part file. Among the files, only those
  // with a leading dot, the ending ".partial" and something between them go: ".partial" alone and
  // "keep.partial" both stay.
  fs::create_directory(dir.Path(".folder.partial"));
  Result<Folder> folder = Folder::Open(dir.dir());
  ASSERT_TRUE(folder.ok()) << folder.message();
  folder->RemoveLeftovers();
  EXPECT_EQ(Names(*folder), (std::vector<std::string>{".folder.partial", ".hidden", ".partial",
                                                      "b.png", "keep.partial"}));
}

// Our folder in a parent: made when missing, opened when there, refused with its path when
// something else stands in its place.
TEST(FolderMakeChild, RefusesALinkOrAFileInPlaceOfTheFolder) {
  test_support::TempDir dir;
  fs::create_directory(dir.Path("images"));
  fs::create_directory(dir.Path("out"));
  fs::create_directory(dir.Path("out/report"));
  // One link leads to a real folder outside out and the next to nothing; both must be refused with
  // the same message, so whether the target exists makes no difference.
  fs::create_symlink("../images", dir.Path("out/thumbs"));
  fs::create_symlink("../nowhere", dir.Path("out/dangling"));
  test_support::WriteFileBytes(dir.Path("out/file"), std::string("x"));
  Result<Folder> out = Folder::Open(dir.Path("out"));
  ASSERT_TRUE(out.ok()) << out.message();
  const std::string base = dir.Path("out/");

  struct Case {
    std::string name;
    std::string error;  // empty: made or opened
  };
  // The ".." case below is an existing folder too, yet it is refused with EINVAL, since a child's
  // name must not lead back out of the parent.
  const std::string link = "it is a symbolic link, which this command does not follow";
  for (const Case& c :
       {Case{"report", ""}, Case{"fresh", ""},
        Case{"thumbs", "unable to create " + base + "thumbs due to an error: " + link},
        Case{"dangling", "unable to create " + base + "dangling due to an error: " + link},
        Case{"file", "unable to create " + base + "file due to an error: " + SystemError(ENOTDIR)},
        Case{"..", "unable to create " + base + ".. due to an error: " + SystemError(EINVAL)}}) {
    SCOPED_TRACE(c.name);
    Result<Folder> child = out->MakeChild(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(child.ok()) << child.message();
      // A child's path ends in a slash like its parent's, so names can be appended to it directly.
      EXPECT_EQ(child->path(), base + c.name + "/");
      EXPECT_TRUE(fs::is_directory(dir.Path("out/" + c.name)));
    } else {
      ASSERT_FALSE(child.ok());
      EXPECT_EQ(child.message(), c.error);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.Path("images")));
}

// Reading beneath a root: only regular files inside it, never blocking, never beyond a limit.
TEST(ReadFileBeneath, StaysBeneathTheRootAndNeverBlocks) {
  test_support::TempDir dir;
  fs::create_directories(dir.Path("root/images"));
  test_support::WriteFileBytes(dir.Path("root/images/a.png"), std::string("0123456789"));
  test_support::WriteFileBytes(dir.Path("outside.txt"), std::string("secret"));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo(dir.Path("root/images/fifo.png").c_str(), 0644), 0);
  fs::create_symlink("a.png", dir.Path("root/images/same.png"));
  // From root/images, two steps up leave the root. The link to /dev/zero leaves it by an absolute
  // path and leads to data without end, while the one to fifo.png stays inside, so there the file
  // type has to be judged after following the link.
  fs::create_symlink("../../outside.txt", dir.Path("root/images/out.png"));
  fs::create_symlink("/dev/zero", dir.Path("root/images/zero.png"));
  fs::create_symlink("fifo.png", dir.Path("root/images/to-fifo.png"));
  Result<Folder> root = Folder::Open(dir.Path("root"));
  ASSERT_TRUE(root.ok()) << root.message();
  const std::string leading_out = "a symbolic link leading out of " + root->path();

  struct Case {
    std::string relative;
    // The limit is inclusive: the ten-byte file is read at 10 and refused at 9. UINT64_MAX is
    // tried because adding one to it would wrap to zero.
    uint64_t limit;
    std::string content;  // when read
    std::string error;    // otherwise
  };
  const std::vector<Case> cases = {
      {"images/a.png", 10, "0123456789", ""},
      {"images/same.png", 10, "0123456789", ""},
      {"images/a.png", UINT64_MAX, "0123456789", ""},
      {"images/a.png", 9, "", "larger than 9 bytes"},
      {"images/fifo.png", 10, "", "not a regular file"},
      {"images/to-fifo.png", 10, "", "not a regular file"},
      {"images/out.png", 10, "", leading_out},
      {"images/zero.png", 10, "", leading_out},
      {"../outside.txt", 10, "", leading_out},
      {"images", 10, "", "a folder, not a file"},
      {"images/missing.png", 10, "", SystemError(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative + " within " + std::to_string(c.limit));
    Result<std::string> read = ReadFileBeneath(*root, c.relative, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.message();
      EXPECT_EQ(*read, c.content);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.message(), c.error);
    }
  }
  // Opening alone refuses the same way, and hands back a regular file's status.
  EXPECT_EQ(OpenFileBeneath(*root, "images/fifo.png").message(), "not a regular file");
  Result<OpenedFile> opened = OpenFileBeneath(*root, "images/same.png");
  ASSERT_TRUE(opened.ok()) << opened.message();
  // Ten is the size of a.png, so the status describes the file reached; the link itself would
  // report 5, the length of its target text.
  EXPECT_EQ(opened->status.st_size, 10);
}

}  // namespace
}  // namespace tessellor
