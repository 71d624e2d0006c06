// Faults on demand for the fault tests: a file system that is full, files
// that the code under test may not read or write although the tests run as
// root, and the process's peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kd::test {

// How a test makes the disk full.
enum class FullDisk {
  // A tmpfs of a few pages, filled up: writes fail with ENOSPC. Needs the
  // right to mount (root here); not offered otherwise.
  tmpfs,
  // RLIMIT_FSIZE lowered to a few bytes, SIGXFSZ ignored: a write past the
  // limit fails with EFBIG. Works for every user.
  file_size_limit,
};
const char* name_of(FullDisk way);

// The ways that work in this process: file_size_limit always, tmpfs when a
// test mount succeeds.
std::vector<FullDisk> full_disk_ways();

// A working folder whose disk can be made full: while it lives it is the
// current folder, on a small tmpfs for FullDisk::tmpfs. Between fill() and
// drain() writes that add bytes to any file fail; files made before fill()
// stay as they are.
class FillableFolder {
 public:
  explicit FillableFolder(FullDisk way);
  ~FillableFolder();
  FillableFolder(const FillableFolder&) = delete;
  FillableFolder& operator=(const FillableFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Makes the disk full. For the tmpfs, a file called BALLAST takes every
  // free byte; for the limit, the limit is lowered for the whole process
  // (keep the window short: every thread's writes are refused meanwhile).
  void fill();
  // Ends what fill() began: the ballast goes, the limit comes back.
  void drain();

  // The names in the folder, hidden ones included, the ballast left out.
  std::vector<std::string> names() const;

  static constexpr const char* BALLAST = "ballast";

 private:
  FullDisk way_;
  TempDir dir_;
  std::filesystem::path path_;
  std::filesystem::path previous_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit saved_limit_{};
  struct sigaction saved_action_ {};
};

// The identity of a user without privileges, who owns nothing of the tests'.
inline constexpr uid_t NOBODY_UID = 65534;
inline constexpr gid_t NOBODY_GID = 65534;

// While it lives, the calling thread (only it) checks file permissions as
// NOBODY_UID/NOBODY_GID (setfsuid/setfsgid): root's override of permission
// bits is gone for that thread, as for any user. Files the thread creates
// meanwhile belong to that user. Groups other than the primary one stay, so
// tests give the group no rights on the files they restrict.
class ActingAsNobody {
 public:
  ActingAsNobody();
  ~ActingAsNobody();
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

  // False when the identity could not be taken (not root): permission bits
  // then bind the thread anyway, or nothing can be shown.
  bool active() const { return active_; }

 private:
  uid_t previous_uid_;
  gid_t previous_gid_;
  bool active_ = false;
};

// Gives `path` to NOBODY_UID/NOBODY_GID with `mode`.
void give_to_nobody(const std::filesystem::path& path, std::filesystem::perms mode);

// The process's peak resident memory since the last reset_peak_memory(), in
// bytes, and the resident memory at that reset. The reset first hands freed
// heap memory back to the system, so that memory used again does not go
// unseen.
class PeakMemory {
 public:
  PeakMemory();  // resets
  // How far the peak rose above the resident memory at the reset.
  std::size_t rise() const;

 private:
  std::size_t base_;
};

}  // namespace kd::test
