/*
 * Makes one set of certificates for the suite and a new position file for each test, and ends the
 * run threads before closing the windows.
 */
#include "run_fixture.h"

#include <memory>
#include <string>

#include "shell/positions.h"

namespace kd::test {

void RunWindowsTest::SetUpTestSuite() {
  certificates_dir_ = new TempDir();
  certificates_ = make_test_certificates(certificates_dir_->path());
}

void RunWindowsTest::TearDownTestSuite() {
  delete certificates_dir_;
  certificates_dir_ = nullptr;
}

void RunWindowsTest::SetUp() {
  // An absolute path: some tests move to another working folder meanwhile.
  const std::string store = (dir_.path() / "positions.json").string();
  write_file(store, "{}");
  ctx_.positions = std::make_shared<WindowPositionManager>(store);
}

void RunWindowsTest::TearDown() {
  // Comes before the join, which could otherwise wait for a worker whose hand-over nobody serves.
  gui_.shutdown();
  workers_.join_all();
  close_all_windows();
}

}  // namespace kd::test
