#include "workflow/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "net/https_client.h"
#include "shell/texts.h"
#include "workflow/candle_csv.h"
#include "workflow/console.h"

namespace kd {

namespace {

std::string system_message(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A name for a temporary file that no other writer, in this process or
// another, is likely to pick at the same moment.
std::string temporary_name() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t mix =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64's finaliser spreads every input bit over the result.
  mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9ull;
  mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBull;
  mix ^= mix >> 31;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".candles-";
  for (int i = 0; i < 10; ++i, mix /= 36) name += kDigits[mix % 36];
  return name + ".part";
}

// A file written under a hidden temporary name in the working folder and
// renamed to its final name by commit(), so that the final name only ever
// shows a complete file. Until then the temporary file is removed when this
// object goes, whatever the reason (a failed write, a refused report). The
// temporary file is created with the usual permissions (0666 less the
// umask), which the final file keeps.
class PendingFile {
 public:
  explicit PendingFile(std::string final_name) : final_name_(std::move(final_name)) {
    for (int attempt = 0; fd_ < 0; ++attempt) {
      temporary_name_ = temporary_name();
      fd_ = ::open(temporary_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
        throw std::runtime_error("cannot create " + final_name_ + ": " + system_message(errno));
      }
    }
    buffer_.reserve(kBufferSize + kBufferSize / 4);
  }

  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_name_.c_str());
  }

  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The bytes not yet written; append to it, then call write_if_full().
  std::string& buffer() { return buffer_; }

  void write_if_full() {
    if (buffer_.size() >= kBufferSize) write_buffer();
  }

  // Writes what is left, makes it durable and gives the file its final
  // name, replacing a file of that name.
  void commit() {
    write_buffer();
    if (::fsync(fd_) != 0) fail_writing();
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) fail_writing();
    if (::rename(temporary_name_.c_str(), final_name_.c_str()) != 0) {
      throw std::runtime_error("cannot create " + final_name_ + ": " + system_message(errno));
    }
    committed_ = true;
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;

  [[noreturn]] void fail_writing() {
    throw std::runtime_error("cannot write " + final_name_ + ": " + system_message(errno));
  }

  void write_buffer() {
    std::string_view rest(buffer_);
    while (!rest.empty()) {
      const ssize_t written = ::write(fd_, rest.data(), rest.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        fail_writing();
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    buffer_.clear();
  }

  std::string final_name_;
  std::string temporary_name_;
  int fd_ = -1;
  bool committed_ = false;
  std::string buffer_;
};

// Writes the header and every row, newest first, reporting the progress
// after every tenth row.
void write_candle_file(const std::string& name, const CandleRows& rows, bool reverse,
                       ProgressSink& progress) {
  PendingFile file(name);
  std::string& out = file.buffer();
  out += csv_header_row();
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    rows.append_csv_row(out, reverse ? n - 1 - i : i);
    file.write_if_full();
    if (const auto percent = saving_percent(i, n)) {
      progress.update(tr("saving_data"),
                      tr("processed") + " " + std::to_string(i + 1) + "/" + std::to_string(n) +
                          " " + tr("items"),
                      *percent);
    }
  }
  file.commit();
}

std::string candle_url(const CandleService& service, const RunParameters& parameters) {
  std::string_view origin = service.origin;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) +
         "/csv/coin?instId=" + percent_encode(instrument_id(parameters.id, parameters.suffix)) +
         "&bar=" + percent_encode(parameters.bar) + "&limit=" + percent_encode(parameters.limit);
}

}  // namespace

CandleService default_candle_service() {
  CandleService service;
  service.origin = KLINEDESK_CANDLE_SERVICE_URL;
  service.ca_file = KLINEDESK_CANDLE_SERVICE_CA;
  return service;
}

std::string download_data(const RunParameters& parameters, ProgressSink& progress,
                          const CandleService& service) {
  print_step(Step::download, tr("download_data"));
  progress.update(tr("download_data"),
                  tr("request") + " " + parameters.id + " " + parameters.bar + " " + tr("data"),
                  10);
  const auto started = std::chrono::steady_clock::now();
  // The typed texts become the file's name; refuse them before asking the
  // service for anything.
  check_file_name_parts(parameters);

  try {
    HttpsOptions options;
    options.connect_timeout_ms = service.connect_timeout_ms;
    options.silence_timeout_ms = service.silence_timeout_ms;
    options.extra_ca_file = service.ca_file;
    options.max_body_bytes = service.max_reply_bytes;
    // The reply's body is dropped as soon as it has been read into rows, so
    // the two are never kept beside the file being written.
    const CandleRows rows = [&] {
      const HttpsResponse response = https_get(candle_url(service, parameters), options);
      return parse_candle_reply(response.body);
    }();
    progress.update(tr("download_data"), tr("data_received"), 30);
    if (rows.empty()) throw std::runtime_error(tr("empty_data"));

    const bool reverse = is_oldest_first(rows.time_ms(0), rows.time_ms(rows.size() - 1));
    progress.update(tr("processing_data"), tr("checking_data_order"), 60);

    const std::string name = candle_file_name(parameters, std::time(nullptr));
    progress.update(tr("saving_data"), tr("save_to") + ": " + name, 70);
    write_candle_file(name, rows, reverse, progress);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
    progress.update(tr("download_complete"), tr("data_saved_to") + ": " + name, 100);
    print_step(Step::success,
               tr("data_saved_to") + ": " + name + " [" + tr("time_used") + ": " + seconds + "秒]");
    return name;
  } catch (const std::exception& error) {
    // The failure is what the caller must see; a report that cannot be
    // shown (the window is gone) must not replace it.
    try {
      progress.update(tr("operation_failed"), error.what(), 0);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace kd
