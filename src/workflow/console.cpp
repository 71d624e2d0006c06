#include "workflow/console.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include <pthread.h>
#include <stdio_ext.h>

namespace kd {

std::string_view step_icon(Step step) {
  switch (step) {
    case Step::download:
      return "📥";
    case Step::success:
      return "✅";
    case Step::analyze:
      return "🧠";
    case Step::error:
      return "❌";
    case Step::warning:
      return "⚠";
  }
  return "";
}

namespace {

// Keeps SIGPIPE from this thread while it lives, so that writing to a pipe
// whose reader is gone fails with EPIPE instead of ending the process. A
// SIGPIPE raised meanwhile is taken back out before the old mask returns,
// unless one was already pending before.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe_, nullptr, &no_wait);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

std::mutex console_mutex;

}  // namespace

void print_step(Step step, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 8);
  line += '\n';
  line += step_icon(step);
  line += ' ';
  line += message;
  line += '\n';
  write_console(line);
}

void write_console(std::string_view line) {
  const std::lock_guard lock(console_mutex);
  const SigpipeBlock no_sigpipe;
  // Through stdio, so the line keeps its place among other output written
  // to std::cout or stdout. When the line cannot be written it is dropped
  // from the buffer (rather than piling up for the next try) and the
  // stream's error flag is cleared, so that later lines are tried again.
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  if (std::fflush(stdout) != 0 || !written) __fpurge(stdout);
  std::clearerr(stdout);
}

}  // namespace kd
