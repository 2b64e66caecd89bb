// Reading a whole file: one descriptor, read in large pieces until the end.
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessellor {

namespace {

// Both ReadWholeFile overloads share this loop, since a string and a byte vector offer the same
// clear, reserve and insert. When open fails, `bytes` still holds its old content.
template <typename Bytes>
Status ReadInto(const std::string& path, Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::Error(std::strerror(errno));
  bytes.clear();
  struct stat status {};
  // The size is only a hint for reserve. Reading goes on until read returns 0, so a file reporting
  // size 0 is still read whole.
  if (::fstat(fd, &status) == 0 && status.st_size > 0)
    bytes.reserve(static_cast<size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may overwrite errno.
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

}  // namespace

Status ReadWholeFile(const std::string& path, std::string& bytes) { return ReadInto(path, bytes); }

Status ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  return ReadInto(path, bytes);
}

}  // namespace tessellor
