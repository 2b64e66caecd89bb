// Reading whole files, and the folder-relative reading and writing of the commands that
// meet folders they did not make.
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/logger.hpp"
#include "base/messages.hpp"

namespace tessellor {

namespace {

// Shared by both ReadWholeFile overloads, for text and for bytes. `bytes` is cleared only after
// the open succeeds, so a path that cannot be opened leaves the caller's buffer as it was, while a
// read that fails midway leaves the part read so far.
template <typename Bytes>
Status ReadInto(const std::string& path, Bytes& bytes) {
  // Opened without blocking, so a FIFO in the file's place cannot hold the program, and
  // read only when it is a regular file: a device or a folder is refused by its type.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Status::Error(std::strerror(errno));
  bytes.clear();
  // Zeroed so that a failed fstat leaves st_mode at 0; the refusal below relies on that to tell a
  // system error from a file of the wrong type.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = errno;
    Status refused = Status::Error(S_ISDIR(status.st_mode) ? std::strerror(EISDIR)
                                   : status.st_mode != 0   ? "not a regular file"
                                                           : std::strerror(error));
    ::close(fd);
    return refused;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The size only saves reallocations. The loop reads until read() returns 0, so a file that grew
  // or shrank since fstat is still taken up to its real end.
  if (status.st_size > 0) bytes.reserve(static_cast<size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      Status failure = Status::Error(std::strerror(errno));
      ::close(fd);
      return failure;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return Status::Ok();
}

// System calls stop at the first NUL, so "a\0b" would act on "a" while messages and later joins
// use the longer text. Paths are checked with this before they are handed over as C strings.
bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A single path component we may create or open under a folder: not empty, not "." or
// "..", no "/" and no NUL.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         !HasNul(name);
}

// Gives the form Folder keeps in `path_`, so that a child's path is plain concatenation: "out" and
// "out/" both give "out/", and an empty path gives "./".
std::string WithSlash(std::string path) {
  if (path.empty()) return "./";
  if (path.back() != '/') path += '/';
  return path;
}

std::string WithoutSlash(const std::string& path) {
  // A lone "/" survives because the loop stops at one character: "out//" becomes "out", "/" stays
  // "/".
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

// The part name of a temporary file beside `name`.
std::string PartialName(const std::string& name) { return "." + name + ".partial"; }

// Must stay the ending that PartialName produces, since RemoveLeftovers recognises abandoned files
// by it.
constexpr std::string_view kPartialSuffix = ".partial";

// Copies the rest of `source` into `target`: shared blocks where the file system can, the
// kernel's copy otherwise, plain reads and writes as the last resort.
Status CopyContent(int source, int target) {
  if (::ioctl(target, FICLONE, source) == 0) return Status::Ok();
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own positions. If a later
    // round has to fall back to read and write, that loop therefore goes on exactly where this one
    // stopped.
    const ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, 1u << 30, 0);
    if (copied == 0) return Status::Ok();
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean this pair of files cannot be copied this way, for instance across file
    // systems, so the plain loop takes over. Other errors, such as a full disk, would hit that
    // loop too and are reported at once.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      break;
    }
    return Status::Error(SystemError(errno));
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::Error(SystemError(errno));
    }
    if (got == 0) return Status::Ok();
    if (Status wrote = WriteAll(target, std::string_view(buffer, static_cast<size_t>(got)));
        !wrote.ok()) {
      return wrote;
    }
  }
}

// Opens `relative` under `root` for reading with every symbolic link kept beneath it.
// openat2 decides that in the kernel; where it is missing, the path is resolved first and
// its last component opened without following a link.
int OpenBeneath(int root, const std::string& root_path, const std::string& relative, int flags) {
  // Zeroed because openat2 refuses a non-zero mode when the flags create nothing.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  // RESOLVE_BENEATH checks every step of the walk, so "..", absolute links and links in the middle
  // of the path all fail with EXDEV once they would leave `root`.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  // EPERM counts as missing as well, since a system call filter may answer that way for a call it
  // does not know. On other failures errno is left for the caller, who tells EXDEV apart.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);

  char root_real[PATH_MAX], real[PATH_MAX];
  const std::string full = WithSlash(root_path) + relative;
  if (::realpath(root_path.c_str(), root_real) == nullptr) return -1;
  if (::realpath(full.c_str(), real) == nullptr) return -1;
  // The closing slash makes the prefix test stop at a component boundary: with the root "/a/in",
  // the path "/a/in2/x" would otherwise pass as lying beneath it.
  const std::string base = WithSlash(root_real);
  if (std::string(real).compare(0, base.size(), base) != 0) {
    // The same error openat2 gives for a path that leaves the root, so callers need one test for
    // both ways.
    errno = EXDEV;
    return -1;
  }
  return ::open(real, flags | O_NOFOLLOW);
}

}  // namespace

Status ReadWholeFile(const std::string& path, std::string& bytes) { return ReadInto(path, bytes); }

Status ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  return ReadInto(path, bytes);
}

std::string SystemError(int error) { return std::strerror(error); }

// Under ShortWrite::kFail everything must go out in a single write(), and a smaller count is an
// error. Otherwise pieces of at most 1 GiB are written and a short count simply continues with the
// rest. Empty input succeeds without a call.
Status WriteAll(int fd, std::string_view bytes, ShortWrite short_write) {
  // One write() takes at most about 2 GiB on Linux; asking for more is a short write.
  constexpr size_t kLargestWrite = size_t{1} << 30;
  while (!bytes.empty()) {
    const size_t asked =
        short_write == ShortWrite::kFail ? bytes.size() : std::min(bytes.size(), kLargestWrite);
    const ssize_t wrote = ::write(fd, bytes.data(), asked);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Status::Error(SystemError(errno));
    }
    // A count of 0 fails in both modes, because `bytes` would not shrink and the loop would never
    // end.
    if (wrote == 0 || (short_write == ShortWrite::kFail && static_cast<size_t>(wrote) != asked)) {
      return Status::Error(std::string(kShortWrite));
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return Status::Ok();
}

// Opens the final name directly and empties a file already there, so a later failure leaves a
// partly written file. Folder::WriteAside is the way that keeps the old content until the new one
// is complete.
Result<FileDescriptor> CreateInPlace(const std::string& path, int access) {
  if (HasNul(path)) return Status::Error(SystemError(EINVAL));
  FileDescriptor fd(::open(path.c_str(), access | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return Status::Error(SystemError(errno));
  return fd;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor to the caller, who must close it from now on; the -1 left behind keeps the
// destructor from closing it a second time.
int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<Folder> Folder::Open(const std::string& path) {
  const std::string target = path.empty() ? "." : path;
  // Setting errno by hand lets a path with a NUL share the failure line below. The folder named
  // here may itself be reached through a symbolic link, unlike the children opened by OpenChildAs.
  const int fd = HasNul(target) ? (errno = EINVAL, -1)
                                : ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::Error(FormatMessage(kUnableToOpen, {path, SystemError(errno)}));
  return Folder(FileDescriptor(fd), WithSlash(path));
}

Result<Folder> Folder::Make(const std::string& path) {
  if (HasNul(path)) {
    return Status::Error(FormatMessage(kUnableToCreate, {path, SystemError(EINVAL)}));
  }
  // Each missing folder on the way, from the top down.
  const std::string trimmed = WithoutSlash(path);
  // The search starts at index 1 so that the root of an absolute path is not taken for an empty
  // step. "out/a/b" makes "out", then "out/a", then, with `slash` at npos, the whole path.
  for (size_t slash = trimmed.find('/', 1);; slash = trimmed.find('/', slash + 1)) {
    const std::string step = trimmed.substr(0, slash);
    // EEXIST is accepted without asking what exists. A file in a folder's place is caught
    // afterwards, by the next mkdir or by O_DIRECTORY in Open.
    if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST) {
      return Status::Error(FormatMessage(kUnableToCreate, {step, SystemError(errno)}));
    }
    if (slash == std::string::npos) break;
  }
  return Open(path);
}

Result<Folder> Folder::OpenChild(const std::string& name) const {
  return OpenChildAs(name, kUnableToOpen);
}

Result<Folder> Folder::OpenChildAs(const std::string& name, std::string_view message) const {
  const std::string child = path_ + name;
  if (!IsPlainName(name)) {
    return Status::Error(FormatMessage(message, {child, SystemError(EINVAL)}));
  }
  // Looked up from the open descriptor rather than by `path_`, so the child belongs to this very
  // folder even if the folder was renamed meanwhile. `path_` only serves the messages here.
  const int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW on a link fails with ELOOP, or ENOTDIR when O_DIRECTORY is checked first.
    struct stat status {};
    if ((errno == ELOOP || errno == ENOTDIR) &&
        ::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      return Status::Error(FormatMessage(
          message, {child, "it is a symbolic link, which this command does not follow"}));
    }
    return Status::Error(FormatMessage(message, {child, SystemError(errno)}));
  }
  return Folder(FileDescriptor(fd), WithSlash(child));
}

Result<Folder> Folder::MakeChild(const std::string& name) const {
  const std::string child = path_ + name;
  if (!IsPlainName(name)) {
    return Status::Error(FormatMessage(kUnableToCreate, {child, SystemError(EINVAL)}));
  }
  if (::mkdirat(fd_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
    return Status::Error(FormatMessage(kUnableToCreate, {child, SystemError(errno)}));
  }
  // A refusal says that creating it was the aim.
  return OpenChildAs(name, kUnableToCreate);
}

// The content goes to a temporary file in the same folder, which then replaces the target in one
// rename: readers see the old file or the whole new one. "1.png" is written as ".1.png.partial".
// `fill` must leave the descriptor open, as it is closed here.
Status Folder::WriteAside(const std::string& name,
                          const std::function<Status(int fd)>& fill) const {
  const std::string target = path_ + name;
  if (!IsPlainName(name)) {
    return Status::Error(FormatMessage(kUnableToCreate, {target, SystemError(EINVAL)}));
  }
  const std::string partial = PartialName(name);
  ::unlinkat(fd_.get(), partial.c_str(), 0);
  // The unlink above clears what an interrupted run left; O_EXCL then ensures a newly made file,
  // not a link or file that appeared in between.
  FileDescriptor fd(::openat(fd_.get(), partial.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    return Status::Error(FormatMessage(kUnableToCreate, {target, SystemError(errno)}));
  }
  Status wrote = fill(fd.get());
  // Some file systems report a failed write only at close, so the result is checked before the
  // rename. The descriptor is released first, or the destructor would close that number again.
  if (wrote.ok() && ::close(fd.release()) != 0) wrote = Status::Error(SystemError(errno));
  if (wrote.ok() && ::renameat(fd_.get(), partial.c_str(), fd_.get(), name.c_str()) != 0) {
    wrote = Status::Error(SystemError(errno));
  }
  if (!wrote.ok()) {
    ::unlinkat(fd_.get(), partial.c_str(), 0);
    return Status::Error(FormatMessage(kUnableToWrite, {target, wrote.message()}));
  }
  return Status::Ok();
}

Status Folder::WriteFile(const std::string& name, std::string_view bytes) const {
  return WriteAside(name, [&](int fd) { return WriteAll(fd, bytes); });
}

Status Folder::CopyFile(int source, const std::string& name) const {
  return WriteAside(name, [&](int fd) {
    // Rewinding lets one open source be copied several times. The read position belongs to the
    // descriptor, so two copies from the same one must not run at once.
    return ::lseek(source, 0, SEEK_SET) == 0 ? CopyContent(source, fd)
                                             : Status::Error(SystemError(errno));
  });
}

void Folder::RemoveLeftovers() const {
  Result<std::vector<FolderEntry>> entries = ListFolder(*this);
  if (!entries.ok()) return;
  for (const FolderEntry& entry : *entries) {
    const std::string& name = entry.name;
    // The length test demands at least one character between the dot and the suffix, so ".partial"
    // itself stays. Folders and links stay too. Running this during a WriteAside in the same
    // folder would delete the file it is about to rename.
    if (entry.type == DT_REG && name.size() > 1 + kPartialSuffix.size() && name[0] == '.' &&
        name.compare(name.size() - kPartialSuffix.size(), kPartialSuffix.size(), kPartialSuffix) ==
            0) {
      ::unlinkat(fd_.get(), name.c_str(), 0);
    }
  }
}

Result<OpenedFile> OpenFileBeneath(const Folder& root, const std::string& relative) {
  if (relative.empty() || HasNul(relative) || relative[0] == '/') {
    return Status::Error(SystemError(EINVAL));
  }
  OpenedFile file;
  // O_NONBLOCK keeps the open from waiting on a FIFO until the type is known. The type is then
  // read from the descriptor, so check and later reads concern the same file.
  file.fd = FileDescriptor(
      OpenBeneath(root.fd(), root.path(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.fd.valid()) {
    if (errno == EXDEV) {
      return Status::Error(FormatMessage(kLinkLeadingOut, {root.path()}));
    }
    return Status::Error(SystemError(errno));
  }
  if (::fstat(file.fd.get(), &file.status) != 0) return Status::Error(SystemError(errno));
  if (!S_ISREG(file.status.st_mode)) {
    return Status::Error(S_ISDIR(file.status.st_mode) ? "a folder, not a file"
                                                      : std::string(kNotRegularFile));
  }
  // Reads from here on may block like any regular file's, never like a FIFO's.
  ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

Result<Folder> OpenFolderBeneath(const Folder& root, const std::string& relative) {
  const std::string path = root.path() + relative;
  if (relative.empty() || HasNul(relative) || relative[0] == '/') {
    return Status::Error(FormatMessage(kUnableToOpen, {path, SystemError(EINVAL)}));
  }
  FileDescriptor fd(
      OpenBeneath(root.fd(), root.path(), relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    const std::string reason =
        errno == EXDEV ? FormatMessage(kLinkLeadingOut, {root.path()}) : SystemError(errno);
    return Status::Error(FormatMessage(kUnableToOpen, {path, reason}));
  }
  return Folder(std::move(fd), WithSlash(path));
}

// The size from fstat gives a quick refusal and a first buffer, but the bytes actually read
// decide. With a limit of 10 and a file of 10, the full buffer grows to 11; the next read returns
// 0 and the file is accepted, whereas an eleventh byte would refuse it.
Result<std::string> ReadFileBeneath(const Folder& root, const std::string& relative,
                                    uint64_t limit) {
  Result<OpenedFile> file = OpenFileBeneath(root, relative);
  if (!file.ok()) return file.status();
  const auto too_large = [limit] {
    return Status::Error("larger than " + std::to_string(limit) + " bytes");
  };
  if (static_cast<uint64_t>(file->status.st_size) > limit) return too_large();
  std::string bytes;
  bytes.resize(static_cast<size_t>(file->status.st_size));
  size_t have = 0;
  // One byte more than the limit is asked for, so a file that grew since is seen (without
  // wrapping around when there is no limit).
  const uint64_t ask = limit == UINT64_MAX ? limit : limit + 1;
  for (;;) {
    if (have == bytes.size()) {
      if (have > limit) return too_large();
      // Doubles the buffer, starting from 4096 when the reported size was 0, and never beyond
      // `ask`. A buffer filled to limit + 1 is refused just above, so it always grows here.
      bytes.resize(std::min<uint64_t>(ask, std::max<uint64_t>(have * 2, 4096)));
    }
    const ssize_t got = ::read(file->fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::Error(SystemError(errno));
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have > limit) return too_large();
  bytes.resize(have);
  return bytes;
}

namespace {

// The entries of the open folder `fd` (taken over and closed), `shown` in failures.
Result<std::vector<FolderEntry>> ListEntries(int fd, const std::string& shown) {
  // On success the stream owns `fd` and closedir closes it; on failure it is still ours to close.
  // A negative `fd` skips the call, so errno still tells why the open failed.
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return Status::Error(FormatMessage(kUnableToList, {shown, SystemError(error)}));
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared each round because other calls in the loop may have set it.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) {
        return Status::Error(FormatMessage(kUnableToList, {shown, SystemError(error)}));
      }
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems do not fill in the type, so it is looked up without following links. If
    // that fails, or the entry is of another kind, it stays DT_UNKNOWN.
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(::dirfd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(status.st_mode)   ? DT_REG
               : S_ISDIR(status.st_mode) ? DT_DIR
               : S_ISLNK(status.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
      }
    }
    entries.push_back({std::move(name), type});
  }
  // readdir promises no order; sorting makes listings repeatable. The comparison is by bytes, so
  // "10" comes before "2".
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

Result<std::vector<FolderEntry>> ListFolder(const Folder& folder) {
  // Opening "." gives a separate descriptor with its own position: the listing closes that one,
  // `folder` stays usable, and each call starts from the first entry.
  return ListEntries(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder.path());
}

Result<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  const int fd = HasNul(path) ? (errno = EINVAL, -1)
                              : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return ListEntries(fd, path);
}

}  // namespace tessellor
