// read_file with its failures told in given words. This unit uses no text
// table, so a program that links it alone carries none.

#include "shell/files.h"

#include "shell/strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace kd {

namespace {

std::string system_message(int error) {
  return std::error_code(error, std::generic_category()).message();
}

[[noreturn]] void fail(std::string_view action, const std::string& path, std::string reason) {
  const std::string message = fill(action, path) + ": " + reason;
  throw FileError(message, std::move(reason));
}

}  // namespace

std::string read_file(const std::string& path, std::size_t max_bytes, const FileReadWords& words) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fail(words.cannot_open, path, system_message(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    fail(words.cannot_read, path, system_message(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(words.cannot_read, path, std::string(words.not_regular));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    ::close(fd);
    fail(words.cannot_read, path, fill(words.larger_than_bytes, std::to_string(max_bytes)));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      fail(words.cannot_read, path, system_message(error));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) {  // the file grew while it was read
      ::close(fd);
      fail(words.cannot_read, path, fill(words.larger_than_bytes, std::to_string(max_bytes)));
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace kd
