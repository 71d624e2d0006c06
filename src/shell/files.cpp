#include "shell/files.h"

#include "shell/texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kd {

FileError::FileError(const char* action_key, const std::string& path, const std::string& reason)
    : std::runtime_error(fill(tr(action_key), path) + ": " + reason), reason_(reason) {}

namespace {

std::string system_message(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A name for a temporary file beside `path` that no other writer, in this
// process or another, is likely to pick at the same moment:
// ".<file name>.<ten random characters>.part".
std::string temporary_name_for(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t mix =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64's finaliser spreads every input bit over the result.
  mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9ull;
  mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBull;
  mix ^= mix >> 31;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 10; ++i, mix /= 36) suffix += kDigits[mix % 36];
  const std::filesystem::path target(path);
  // Appended piece by piece: GCC 12 at -O3 falsely warns (-Wrestrict) about
  // operator+ on a string literal and a string.
  std::string name = ".";
  name.append(target.filename().string()).append(".").append(suffix).append(".part");
  return (target.parent_path() / name).string();
}

}  // namespace

std::string read_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw FileError("cannot_open_file", path, system_message(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw FileError("cannot_read_file", path, system_message(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw FileError("cannot_read_file", path, "not a regular file");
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
      throw FileError("cannot_read_file", path, system_message(error));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

AtomicFile::AtomicFile(std::string path, unsigned mode) : path_(std::move(path)) {
  // The rename in commit() would replace a file that its owner made
  // read-only: refuse, as a write into the file itself would.
  if (const int probe = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      probe >= 0) {
    ::close(probe);
  } else if (errno == EACCES || errno == EPERM || errno == EROFS) {
    fail(errno);
  }
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temporary_ = temporary_name_for(path_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 static_cast<mode_t>(mode));
    if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
      temporary_.clear();
      fail(errno);
    }
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicFile::fail(int error) {
  throw FileError("cannot_write_file", path_, system_message(error));
}

void AtomicFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void AtomicFile::commit() {
  if (::fsync(fd_) != 0) fail(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) fail(errno);
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
  committed_ = true;
}

void write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode) {
  AtomicFile file(path, mode);
  file.write(bytes);
  file.commit();
}

}  // namespace kd
