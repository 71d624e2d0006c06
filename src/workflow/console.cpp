#include "workflow/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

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
    case Step::notice:
      return "📢";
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

// The log, guarded by console_mutex.
std::string log_path;
std::size_t log_rotate_bytes = STEP_LOG_ROTATE_BYTES;

// Appends `text` to the log with the local time in front, rotating the log
// first when the line would take it past its size. Called with
// console_mutex held. The file is opened for each line, so a log that the
// user moves or deletes meanwhile is simply begun again.
void append_to_log(std::string_view text) {
  if (log_path.empty()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string line(stamp, stamp_size);
  line += text;
  line += '\n';

  struct stat info {};
  if (::stat(log_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::size_t>(info.st_size) + line.size() > log_rotate_bytes) {
    std::rename(log_path.c_str(), (log_path + ".1").c_str());
  }
  // O_NOFOLLOW|O_NONBLOCK: a link or a FIFO put in the log's place is
  // refused rather than followed or waited on.
  const int fd = ::open(log_path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  }
  ::close(fd);
}

}  // namespace

void log_steps_to(std::string path, std::size_t rotate_bytes) {
  const std::lock_guard lock(console_mutex);
  log_path = std::move(path);
  log_rotate_bytes = rotate_bytes;
}

void log_file_written(std::string_view path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) full = std::filesystem::path(path);
  const std::lock_guard lock(console_mutex);
  append_to_log("📄 " + full.lexically_normal().string());
}

void print_step(Step step, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 8);
  line += '\n';
  line += step_icon(step);
  line += ' ';
  line += message;
  line += '\n';
  write_console(line);
  const std::lock_guard lock(console_mutex);
  append_to_log(std::string_view(line).substr(1, line.size() - 2));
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
