// Programs started by the tests: a child process whose standard output and
// error are read on a pipe, and a shell command's output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kd::test {

// `binary` started with `args` (argv[0] is the binary), its standard output
// and error joined on one pipe and its signal mask cleared. The destructor
// kills a child that is still running and reaps it.
class ChildProcess {
 public:
  // Throws std::runtime_error when the pipe cannot be made or the binary
  // cannot be started.
  ChildProcess(const std::string& binary, std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The output read so far, after reading until it contains `text`, the
  // output ends or ten seconds pass.
  const std::string& read_until(const std::string& text);

  // The exit status, waiting up to ten seconds; -1 when the child was killed
  // for being late or ended by a signal.
  int wait();

  // The child's process id; -1 once wait() has reaped it.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// What `command` (run by /bin/sh) writes to its standard output, without
// trailing newlines and spaces; "" when it cannot be started.
std::string output_of(const std::string& command);

}  // namespace kd::test
