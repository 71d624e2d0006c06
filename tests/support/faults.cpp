/*
 * Makes disk writes fail, lets file permissions bind a root test, and measures how far memory
 * rises. A FillableFolder moves the process into its own folder, then fill and drain switch
 * between refusing and accepting writes, either by using up a tiny tmpfs or by lowering a process
 * limit. ActingAsNobody changes the file identity of one thread and pairs with give_to_nobody,
 * which hands over the files under test. Current folder, size limit and signal action belong to
 * the whole process, so each is saved before it changes and put back afterwards.
 */
#include "support/faults.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace kd::test {

namespace fs = std::filesystem;

namespace {

// A write past this many bytes fails under FullDisk::file_size_limit. A few
// bytes, so that every file the program writes goes past it, and more than
// none, so that the first write is a short one.
constexpr rlim_t FILE_SIZE_LIMIT = 4;

// On false, errno still tells why the mount failed, which the FillableFolder constructor quotes.
// Mode 0777 lets a user without privileges create files at its top level too.
bool mount_small_tmpfs(const fs::path& at) {
  return ::mount("klinedesk-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                 "size=64k,mode=0777") == 0;
}

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
std::size_t status_bytes(const std::string& field) {
  // A line reads like "VmRSS:    1234 kB": stoull skips the blanks and stops before the unit, and
  // 1234 * 1024 gives 1263616 bytes.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  throw std::runtime_error("no " + field + " in /proc/self/status");
}

}  // namespace

const char* name_of(FullDisk way) {
  return way == FullDisk::tmpfs ? "a full tmpfs" : "a file size limit";
}

std::vector<FullDisk> full_disk_ways() {
  // Tried once per process by really mounting, since being root does not always include the right
  // to mount.
  static const bool can_mount = [] {
    // The trial mount must be gone before this folder is removed, as a mount point cannot be
    // deleted.
    const TempDir dir;
    if (!mount_small_tmpfs(dir.path())) return false;
    ::umount2(dir.path().c_str(), MNT_DETACH);
    return true;
  }();
  if (can_mount) return {FullDisk::tmpfs, FullDisk::file_size_limit};
  return {FullDisk::file_size_limit};
}

FillableFolder::FillableFolder(FullDisk way) : way_(way), previous_(fs::current_path()) {
  path_ = dir_.path();
  if (way_ == FullDisk::tmpfs) {
    path_ /= "disk";
    fs::create_directory(path_);
    if (!mount_small_tmpfs(path_)) {
      throw std::runtime_error("cannot mount a tmpfs: " + std::string(std::strerror(errno)));
    }
    mounted_ = true;
  }
  // Last step on purpose: if the mount throws, the destructor does not run, but the current folder
  // is still the old one and dir_ cleans up after itself.
  fs::current_path(path_);
}

// The order matters: lift the limit, leave the folder, detach the tmpfs, and only then does the
// member dir_ delete what is left.
FillableFolder::~FillableFolder() {
  drain();
  std::error_code ignored;
  fs::current_path(previous_, ignored);
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

void FillableFolder::fill() {
  if (way_ == FullDisk::file_size_limit) {
    // A second call would save the lowered limit as the one to restore, and drain() would leave
    // the process at 4 bytes.
    if (limited_) return;
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error instead.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    // Only the soft limit drops. A process without privileges could not raise a lowered hard limit
    // again.
    const rlimit lowered{FILE_SIZE_LIMIT, saved_limit_.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
      ::sigaction(SIGXFSZ, &saved_action_, nullptr);
      throw std::runtime_error("cannot lower the file size limit");
    }
    limited_ = true;
    return;
  }
  const int fd = ::open((path_ / BALLAST).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create the ballast");
  const std::string block(4096, 'b');
  // The tmpfs holds 64 KiB: a few dozen blocks fill it.
  int blocks = 0;
  // A short write goes round again; the first one that adds nothing ends the loop. The bound of
  // 1000 blocks stops it at 4096000 bytes if the disk does not fill.
  while (blocks++ < 1000 && ::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

void FillableFolder::drain() {
  // Without this guard, a drain() with no fill() before it would install the zeroed saved limit.
  if (limited_) {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    limited_ = false;
  }
  std::error_code ignored;
  fs::remove(path_ / BALLAST, ignored);
}

std::vector<std::string> FillableFolder::names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    const std::string name = entry.path().filename().string();
    if (name != BALLAST) names.push_back(name);
  }
  // The directory iterator promises no order, and tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// An id of -1 is invalid, so these calls change nothing and just return the identity in force.
ActingAsNobody::ActingAsNobody()
    : previous_uid_(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)))),
      previous_gid_(static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)))) {
  if (::geteuid() != 0) return;
  ::setfsgid(NOBODY_GID);
  ::setfsuid(NOBODY_UID);
  // setfsuid reports the identity before the call: asking again tells
  // whether the first call took.
  active_ = static_cast<uid_t>(::setfsuid(NOBODY_UID)) == NOBODY_UID &&
            static_cast<gid_t>(::setfsgid(NOBODY_GID)) == NOBODY_GID;
}

// Must run on the thread that built the object, since the identity is kept per thread.
ActingAsNobody::~ActingAsNobody() {
  ::setfsuid(previous_uid_);
  ::setfsgid(previous_gid_);
}

void give_to_nobody(const fs::path& path, fs::perms mode) {
  if (::geteuid() == 0 && ::lchown(path.c_str(), NOBODY_UID, NOBODY_GID) != 0) {
    throw std::runtime_error("cannot give " + path.string() + " away");
  }
  // Set after the owner, because a change of owner can clear set-user-ID and set-group-ID bits.
  // Without root, this is the sole effect.
  fs::permissions(path, mode);
}

PeakMemory::PeakMemory() {
  ::malloc_trim(0);
  // Writing 5 sets the kernel's peak (VmHWM) back to the present resident size. The temporary
  // stream closes within this statement, so the reset is done before the base is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  base_ = status_bytes("VmRSS");
}

std::size_t PeakMemory::rise() const {
  const std::size_t peak = status_bytes("VmHWM");
  // The sizes are unsigned: a peak below the base would wrap round to a huge rise, so it counts as
  // 0.
  return peak > base_ ? peak - base_ : 0;
}

}  // namespace kd::test
