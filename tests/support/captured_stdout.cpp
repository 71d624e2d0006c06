/*
 * Points file descriptor 1 at a file in a temporary folder, flushing std::cout and stdio before
 * each switch or read so that buffered text lands on the right side.
 */
#include "support/captured_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace kd::test {

CapturedStdout::CapturedStdout() {
  std::cout.flush();
  std::fflush(stdout);
  const std::string path = (dir_.path() / "stdout").string();
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) throw std::runtime_error("cannot create " + path);
  // Must come before dup2() replaces descriptor 1.
  saved_ = ::dup(1);
  ::dup2(file, 1);
  ::close(file);
}

CapturedStdout::~CapturedStdout() {
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
}

std::string CapturedStdout::text() const {
  std::cout.flush();
  std::fflush(stdout);
  return read_file(dir_.path() / "stdout");
}

}  // namespace kd::test
