// Catches what the process writes to standard output.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace kd::test {

// While it lives, standard output (file descriptor 1, and stdout and
// std::cout through it) goes into a temporary file; text() gives what was
// written so far. The previous standard output comes back afterwards.
// Nothing else, including test assertions that fail, should print meanwhile.
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  std::string text() const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

}  // namespace kd::test
