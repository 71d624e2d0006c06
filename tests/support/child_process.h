// Programs started by the tests: a child process whose output is read on a
// pipe, and a program's output as text. Every test that starts a program
// starts it through ChildProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kd::test {

// How a ChildProcess is started, beyond its program and arguments.
struct ChildOptions {
  // The folder the child starts in; the test's own when empty.
  std::filesystem::path working_dir;
  // Where the child's standard error goes: onto the output pipe together
  // with its standard output, to the test's own standard error, or nowhere.
  enum class Errors { joined, inherited, discarded };
  Errors errors = Errors::joined;
  // Variables ("NAME=value") set for the child on top of the test's own
  // environment, replacing a variable of the same name.
  std::vector<std::string> environment = {};
};

// `program` started with `args` (argv[0] is the program; a program without a
// slash is looked up in PATH), with the test's environment and
// options.environment, its standard
// input from /dev/null, its standard output on a pipe and its signal mask
// cleared. The destructor kills a child that is still running and reaps it.
class ChildProcess {
 public:
  // Throws std::runtime_error when the pipe cannot be made or the program
  // cannot be started.
  ChildProcess(const std::string& program, std::vector<std::string> args,
               const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The output read so far, after reading until it contains `text`, the
  // output ends or ten seconds pass.
  const std::string& read_until(const std::string& text);

  // The output read so far, after reading what the child has written without
  // waiting for more.
  const std::string& read_available();

  // The whole output, after reading until it ends (the child and any program
  // it started closed it) or `limit` passes.
  const std::string& read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The exit status if the child ends within `limit`; -1 when a signal ended
  // it. Nothing when it is still running then, and the child is left alone.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

  // The exit status, waiting up to `limit`; -1 when the child was killed for
  // being late or ended by a signal.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Sends `signal` to the child; false when it has been reaped or the signal
  // cannot be sent.
  bool signal(int signal);

  // The child's process id; -1 once it has been reaped.
  pid_t pid() const { return pid_; }

 private:
  // Reads what arrives within `timeout_ms`; false once the output ended.
  bool read_some(int timeout_ms);

  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string output_;
};

// What `program` with `args` (run as by ChildProcess, its standard error
// discarded) writes to its standard output, without trailing newlines and
// spaces; "" when it cannot be started.
std::string output_of(const std::string& program, std::vector<std::string> args);

}  // namespace kd::test
