#include "shell/files.h"

#include "shell/strings.h"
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
#include <string>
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
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 10; ++i, mix /= 36) suffix += DIGITS[mix % 36];
  const std::filesystem::path target(path);
  const std::string name = concat({".", target.filename().string(), ".", suffix, ".part"});
  return (target.parent_path() / name).string();
}

// `path` with symbolic links in its last part followed, as far as they lead
// (a link to a missing file gives the missing file's path). Links in the
// folders above are left to the system, which follows them anyway.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    const std::filesystem::path current(path);
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) break;
    const std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) break;
    path = (target.is_absolute() ? target : current.parent_path() / target).string();
  }
  return path;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path absolute_a = fs::absolute(a, error).lexically_normal();
  const fs::path absolute_b = fs::absolute(b, error).lexically_normal();
  if (!error && absolute_a == absolute_b) return true;
  return fs::equivalent(a, b, error) && !error;
}

std::string numbered_name(const std::string& path, int n) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= name_start) dot = path.size();
  return path.substr(0, dot) + "_" + std::to_string(n) + path.substr(dot);
}

std::string read_file(const std::string& path, std::size_t max_bytes) {
  const std::string cannot_open = tr("cannot_open_file");
  const std::string cannot_read = tr("cannot_read_file");
  const std::string not_regular = tr("not_regular_file");
  const std::string larger_than_bytes = tr("larger_than_bytes");
  return read_file(path, max_bytes, {cannot_open, cannot_read, not_regular, larger_than_bytes});
}

AtomicFile::AtomicFile(std::string path, unsigned mode)
    : path_(std::move(path)), target_(follow_links(path_)) {
  // Renaming a regular file over a FIFO or a device would replace it, and
  // opening one to probe it could block or have effects: refuse.
  if (struct stat info{};
      ::stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    throw FileError("cannot_write_file", path_, tr("not_regular_file"));
  }
  // The rename in commit() would replace a file that its owner made
  // read-only: refuse, as a write into the file itself would.
  if (const int probe = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      probe >= 0) {
    ::close(probe);
  } else if (errno == EACCES || errno == EPERM || errno == EROFS) {
    fail(errno);
  }
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temporary_ = temporary_name_for(target_);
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
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
  committed_ = true;
}

std::string AtomicFile::commit_without_replacing() {
  if (::fsync(fd_) != 0) fail(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) fail(errno);
  const std::string wanted = path_;
  for (int n = 1; n <= 10000; ++n) {
    const std::string name = n == 1 ? wanted : numbered_name(wanted, n);
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      path_ = target_ = name;
      committed_ = true;
      return name;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
      // A file system without the flag: a hard link fails on a taken name
      // as well, and the temporary name goes afterwards.
      if (::link(temporary_.c_str(), name.c_str()) == 0) {
        ::unlink(temporary_.c_str());
        path_ = target_ = name;
        committed_ = true;
        return name;
      }
      error = errno;
    }
    if (error != EEXIST) fail(error);
  }
  fail(EEXIST);
}

void write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode) {
  AtomicFile file(path, mode);
  file.write(bytes);
  file.commit();
}

}  // namespace kd
