/*
 * Creates uniquely named folders and removes them on destruction, optionally making one the
 * current folder meanwhile, and reads and writes whole files for tests.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "shell/files.h"

namespace kd::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "klinedesk-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken the owner's rights from the folder, and without them its contents could
  // not be listed or deleted.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedWorkDir::ScopedWorkDir() : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir_.path());
}

// Runs before dir_ is destroyed, so the process has left the folder when it is deleted.
ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  // The kd:: prefix matters: unqualified, the call could choose this function again.
  return kd::read_file(path.string());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << bytes;
}

}  // namespace kd::test
