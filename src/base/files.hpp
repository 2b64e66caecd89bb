// Files and folders: reading a whole file, reading a folder received from outside without
// being led out of it or blocked, and the program's one file writer.
//
// Every file the program writes goes through WriteAll, put in place one of two ways:
//  - aside (Folder::WriteAside and the functions over it): into ".<name>.partial" beside
//    the file, renamed over it once whole, so a failure never leaves a cut file under
//    its final name and a symbolic link there is replaced, never followed. Every command.
//  - in place (CreateInPlace): the file created, or truncated when it exists, and written
//    where it is. The run's stills, animations and documents, written as the run always
//    wrote them: a failure leaves the file empty or partly written under its name.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"

namespace tessellor {

// Replaces `bytes` with the whole content of the file at `path` (a symbolic link is
// followed). Anything but a regular file is refused without blocking: "Is a directory",
// "not a regular file". On other failures the Status holds the system's text (strerror)
// and `bytes` must not be used. The file is closed again before returning.
Status ReadWholeFile(const std::string& path, std::string& bytes);
Status ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// The system's text for an errno value, as shown after "due to an error: ".
std::string SystemError(int error);

// What WriteAll does when write() takes only part of the bytes.
enum class ShortWrite {
  kContinue,  // write the rest: a file written in as many writes as it takes
  kFail,      // the bytes go out in one write(), and one that takes fewer is a failure
};

// Writes `bytes` to `fd` at its offset; writes interrupted by a signal are retried. A
// failure is the system's text, or "short write" for a write that took nothing (or, with
// ShortWrite::kFail, fewer bytes than asked).
Status WriteAll(int fd, std::string_view bytes, ShortWrite short_write = ShortWrite::kContinue);

// An open file descriptor, closed when dropped.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// An open folder. Files and sub-folders are reached from its descriptor, so renaming or
// replacing a folder higher up cannot redirect what is written here.
class Folder {
 public:
  // Opens the folder at `path`; symbolic links in `path` itself are followed (the user
  // named it). "unable to open <path> due to an error: <reason>" on failure.
  static Result<Folder> Open(const std::string& path);
  // The same, creating the folder and its missing parents first (modes from the umask).
  static Result<Folder> Make(const std::string& path);

  // The sub-folder `name`, created when missing. A symbolic link, or anything but a
  // folder, in its place is refused with its path named: it was not made by us.
  Result<Folder> MakeChild(const std::string& name) const;
  // The existing sub-folder `name`, refused when it is a symbolic link or not a folder.
  Result<Folder> OpenChild(const std::string& name) const;

  // Writes `bytes` as the file `name`: first into ".<name>.partial" beside it, then renamed
  // over `name`, so a failure, a full disk or an interruption leaves the earlier file or
  // the new one, never a cut one. A symbolic link at `name` is replaced, never followed.
  // Modes come from the umask (0666 before it).
  Status WriteFile(const std::string& name, std::string_view bytes) const;
  // Places a copy of the open regular file `source` as `name` the same way (a reflink
  // where the file system shares blocks, a copy otherwise).
  Status CopyFile(int source, const std::string& name) const;
  // The way both above write: `fill` writes the content into the open ".<name>.partial";
  // when it succeeds, the file is closed and renamed over `name`; otherwise it is removed.
  Status WriteAside(const std::string& name, const std::function<Status(int fd)>& fill) const;
  // Removes the ".<name>.partial" files interrupted writes left in this folder.
  void RemoveLeftovers() const;

  int fd() const { return fd_.get(); }
  // As given, ending in "/": the prefix of the paths named in messages.
  const std::string& path() const { return path_; }

 private:
  Folder(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  // OpenChild with `message` ("unable to open/create %v due to an error: %v") for a refusal.
  Result<Folder> OpenChildAs(const std::string& name, std::string_view message) const;
  friend Result<Folder> OpenFolderBeneath(const Folder& root, const std::string& relative);
  FileDescriptor fd_;
  std::string path_;
};

// A file of a folder received from outside, opened for reading.
struct OpenedFile {
  FileDescriptor fd;
  struct stat status {};
};

// Opens `relative` under `root` for reading without following a symbolic link that leads
// out of `root`, and without blocking: only a regular file is opened (a FIFO, a device, a
// socket or a folder is refused by the type of the open descriptor). The failure's text
// is the reason alone ("not a regular file", "a symbolic link leading out of ...", ...).
Result<OpenedFile> OpenFileBeneath(const Folder& root, const std::string& relative);

// The folder `relative` under `root`, reached the same way (links kept beneath `root`).
// "unable to open <path> due to an error: <reason>" on failure.
Result<Folder> OpenFolderBeneath(const Folder& root, const std::string& relative);

// OpenFileBeneath, then the whole content; a file above `limit` bytes is refused unread
// ("larger than <limit> bytes").
Result<std::string> ReadFileBeneath(const Folder& root, const std::string& relative,
                                    uint64_t limit);

// The entries of a folder, sorted by name byte by byte, without "." and "..", with their
// types as the listing gives them (DT_UNKNOWN resolved with fstatat, links not followed).
// "unable to list <path>: <reason>" on failure.
struct FolderEntry {
  std::string name;
  unsigned char type = 0;  // DT_REG, DT_DIR, DT_LNK, ...
};
Result<std::vector<FolderEntry>> ListFolder(const Folder& folder);
// The same for the folder at `path` (links in it followed: the user named it), named in
// the failure as given.
Result<std::vector<FolderEntry>> ListFolder(const std::string& path);

// Creates the file at `path` for writing in place, or truncates the one there, modes
// 0666 before the umask; `access` is O_WRONLY or O_RDWR. The failure's text is the
// system's. A NUL inside `path` fails like any path the system refuses.
Result<FileDescriptor> CreateInPlace(const std::string& path, int access);

}  // namespace tessellor
