/*
 * Starts a program with posix_spawnp() and follows it through a pipe and its process id.
 * read_some() is the one place that reads the pipe; the public readers call it in loops, and
 * `output_` keeps everything since the start. A `pid_` of -1 means there is nothing left to signal
 * or reap, so a later call cannot hit a process that got the same id. output_of() goes through the
 * whole sequence for a program that prints and exits.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace kd::test {

using Clock = std::chrono::steady_clock;

namespace {

constexpr auto READ_LIMIT = std::chrono::seconds(10);

// -1 cannot be mistaken for an exit status, which lies between 0 and 255.
int exit_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args,
                           const ChildOptions& options) {
  int fds[2];
  // With O_CLOEXEC the child keeps just the copies that dup2 puts on its standard streams; a stray
  // write end in another program would hold back the end of the output.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  switch (options.errors) {
    case ChildOptions::Errors::joined:
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
      break;
    case ChildOptions::Errors::inherited:
      break;
    case ChildOptions::Errors::discarded:
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
  }
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An inherited mask could leave signals blocked in the child that a test wants to send it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::string path = program;
  std::vector<char*> argv = {path.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = options.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    const std::string_view name = variable.substr(0, variable.find('=') + 1);
    // Given HOME=/x, an inherited HOME=/root matches on "HOME=" and is left out. Kept entries join
    // the list, so a name that the environment holds twice is passed on once.
    const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& given) {
      return std::string_view(given).substr(0, given.find('=') + 1) == name;
    });
    if (!replaced) variables.emplace_back(variable);
  }
  // The pointers are taken after the list is complete, because its growth can move the strings.
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const int error =
      posix_spawnp(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // As long as the parent held this write end, read() would not report the end of the output.
  close(fds[1]);
  out_ = fds[0];
  if (error != 0) {
    pid_ = -1;
    close(out_);
    throw std::runtime_error("cannot start " + program);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_);
}

bool ChildProcess::read_some(int timeout_ms) {
  if (ended_) return false;
  pollfd ready{out_, POLLIN, 0};
  // A timeout also gives true: the result says that the output has not ended, not that something
  // was read.
  if (poll(&ready, 1, timeout_ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(out_, buffer, sizeof buffer);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

const std::string& ChildProcess::read_until(const std::string& text) {
  const auto deadline = Clock::now() + READ_LIMIT;
  while (output_.find(text) == std::string::npos && Clock::now() < deadline && read_some(100)) {
  }
  return output_;
}

const std::string& ChildProcess::read_available() {
  // read_some(0) gives true even when nothing is waiting, so the loop stops once the output no
  // longer grows. More than 4096 waiting bytes take several turns.
  std::size_t before = 0;
  do {
    before = output_.size();
  } while (read_some(0) && output_.size() > before);
  return output_;
}

const std::string& ChildProcess::read_to_end(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline && read_some(100)) {
  }
  return output_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return exit_status(status);
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
  if (const std::optional<int> status = wait_for(limit)) return *status;
  // Still positive only when the time ran out; the child is then killed and reaped here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return -1;
}

bool ChildProcess::signal(int signal) {
  return pid_ > 0 && kill(pid_, signal) == 0;
}

std::string output_of(const std::string& program, std::vector<std::string> args) {
  ChildOptions options;
  options.errors = ChildOptions::Errors::discarded;
  std::string out;
  try {
    ChildProcess child(program, std::move(args), options);
    // Reading comes before waiting, because a child that has filled the pipe blocks until someone
    // reads and would not exit.
    out = child.read_to_end();
    child.wait();
  } catch (const std::runtime_error&) {
    return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace kd::test
