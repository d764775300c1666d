/*
 * Replaces a file by writing a uniquely named temporary file beside it, syncing it and renaming it
 * over the target, and removes the temporary file on any failure.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace talvane {

Status write_file_atomically(const std::filesystem::path& path, std::string_view text,
                             mode_t mode) {
  std::random_device random;
  auto temp = path;
  // The process id plus a random number keeps concurrent writers, in this process or another, from
  // picking the same name; O_EXCL makes a clash fail rather than share a file.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  // O_EXCL: the file is new, so it has exactly `mode` from its first moment.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Error{"cannot write " + path.string() + ": " + std::strerror(errno)};
  size_t written = 0;
  int error = 0;
  while (written < text.size()) {
    auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // The first error is kept and reported. fsync runs before rename, so the name never points at
  // data that has not been synced.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Error{"cannot write " + path.string() + ": " + std::strerror(error)};
  }
  return ok_status();
}

}  // namespace talvane
