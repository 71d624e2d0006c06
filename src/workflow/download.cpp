#include "workflow/download.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <istream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string_view>
#include <thread>
#include <utility>

#include "net/https_client.h"
#include "shell/files.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "workflow/candle_csv.h"
#include "workflow/console.h"
#include "workflow/failure_text.h"

namespace kd {

namespace {

// The CSV text is built in memory a block at a time and handed to the file
// whenever a block is full.
constexpr std::size_t BLOCK_SIZE = 1 << 16;

// The first of `name`, numbered_name(name, 2), ... that no file holds yet.
std::string free_name(const std::string& name) {
  std::string candidate = name;
  for (int n = 2; n <= 10000 && ::access(candidate.c_str(), F_OK) == 0; ++n) {
    candidate = numbered_name(name, n);
  }
  return candidate;
}

// Writes the header and every row, newest first, reporting the progress
// after every tenth row. Returns the name the file got: `name`, or a
// numbered one when another run took `name` meanwhile.
std::string write_candle_file(const std::string& name, const CandleRows& rows, bool reverse,
                              ProgressView& progress) {
  AtomicFile file(name, 0666);
  std::string out;
  out.reserve(BLOCK_SIZE + BLOCK_SIZE / 4);
  out += csv_header_row();
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    rows.append_csv_row(out, reverse ? n - 1 - i : i);
    if (out.size() >= BLOCK_SIZE) {
      file.write(out);
      out.clear();
    }
    if (const auto percent = saving_percent(i, n)) {
      progress.update(tr("saving_data"),
                      tr("processed") + " " + std::to_string(i + 1) + "/" + std::to_string(n) +
                          " " + tr("items"),
                      *percent);
    }
  }
  file.write(out);
  return file.commit_without_replacing();
}

std::string candle_url(const CandleService& service, const RunParameters& parameters) {
  std::string_view origin = service.origin;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) +
         "/csv/coin?instId=" + percent_encode(instrument_id(parameters.id, parameters.suffix)) +
         "&bar=" + percent_encode(parameters.bar) + "&limit=" + percent_encode(parameters.limit);
}

// Whether `url` can serve as the candle service's origin: "https://" (in any
// case), a host with an optional port, an optional path, and nothing that
// would change what the request's URL means (user information, a query, a
// fragment) or break it (blanks, control characters).
bool is_https_origin(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || !equal_ignoring_case(url.substr(0, scheme.size()), scheme)) {
    return false;
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f || c == '?' || c == '#') return false;
  }
  const std::string_view rest = url.substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  return !authority.empty() && authority.front() != ':' &&
         authority.find('@') == std::string_view::npos;
}

// Fetches the candle service's reply, handing its body to `on_body` piece by
// piece; a service that cannot be reached is told together with what the
// user can do about it.
void fetch_candles(const std::string& url, const HttpsOptions& options, const BodySink& on_body) {
  try {
    https_get_streamed(url, options, on_body);
  } catch (const NetError& e) {
    if (e.kind() != NetError::Kind::unreachable) throw;
    throw NetError(failure_text(e) + "\n" + tr("candle_service_hint"), e.kind());
  }
}

// The body of a reply as a stream that another thread fills while it
// arrives: the transfer's thread hands each piece over with put(), and the
// reader takes them through std::streambuf. At most QUEUED_BYTES wait
// unread, so the reply is never held whole. Neither side polls: each sleeps
// on a condition until the other has done its part.
class ReplyPieces : public std::streambuf {
 public:
  // Called by the transfer's thread: queues `piece`, first waiting while
  // the queue is full. Returns false when the reader has stopped reading,
  // which ends the transfer.
  bool put(std::string_view piece) {
    if (piece.empty()) return true;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return queued_ < QUEUED_BYTES || reader_stopped_; });
      if (reader_stopped_) return false;
      queue_.emplace_back(piece);
      queued_ += piece.size();
    }
    arrived_.notify_one();
    return true;
  }

  // Called by the transfer's thread when the body is complete or the
  // transfer has failed: the reader then reads to the end of what came.
  void end() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    arrived_.notify_one();
  }

  // Called by the reader when it reads no more, at the end or early.
  void stop_reading() {
    {
      const std::lock_guard lock(mutex_);
      reader_stopped_ = true;
    }
    room_.notify_one();
  }

 protected:
  int_type underflow() override {
    bool wake_writer = false;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, [this] { return !queue_.empty() || ended_; });
      if (queue_.empty()) return traits_type::eof();
      current_ = std::move(queue_.front());
      queue_.pop_front();
      const bool was_full = queued_ >= QUEUED_BYTES / 2;
      queued_ -= current_.size();
      // A full queue's writer sleeps until half of it has been read, and
      // then queues many pieces in a row: one wake-up for dozens of pieces.
      wake_writer = was_full && queued_ < QUEUED_BYTES / 2;
    }
    if (wake_writer) room_.notify_one();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_.front());
  }

 private:
  // Enough for dozens of pieces (libcurl hands over at most 16 KB at a
  // time), so that neither thread waits for the other while both keep up.
  static constexpr std::size_t QUEUED_BYTES = std::size_t{1} << 20;

  std::mutex mutex_;
  std::condition_variable arrived_;  // a piece was queued, or the body ended
  std::condition_variable room_;     // a piece was taken, or the reader stopped
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  bool ended_ = false;
  bool reader_stopped_ = false;
  std::string current_;  // the piece being read
};

// Lowers the calling thread's scheduling priority (its nice value, by
// BACKGROUND_NICE) for the rest of its life. A large reply keeps the
// transfer's thread and the worker busy for seconds; on a machine with few
// cores the GUI thread would otherwise wait for its turn for longer than a
// frame when it wakes. Where the scheduler groups a session's processes
// (Linux's autogroup), this weighs only against the process's own threads;
// elsewhere a download also gives way to other busy programs. Failing to
// lower it changes nothing else.
void lower_thread_priority() {
  constexpr int BACKGROUND_NICE = 10;
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && nice < BACKGROUND_NICE) {
    ::setpriority(PRIO_PROCESS, thread, std::min(nice + BACKGROUND_NICE, 19));
  }
}

// The candle rows of the reply to `url`, read while the reply arrives: the
// transfer runs on a thread of its own and the rows are read on this one.
// Both run at a lower priority than the GUI thread (the calling worker
// stays so for the rest of the run). A failed transfer is told rather than
// the broken reply it left.
CandleRows fetch_candle_rows(const std::string& url, const HttpsOptions& options) {
  lower_thread_priority();
  ReplyPieces pieces;
  std::exception_ptr transfer_failure;
  std::thread transfer([&] {
    lower_thread_priority();
    try {
      fetch_candles(url, options, [&pieces](std::string_view piece) { return pieces.put(piece); });
    } catch (...) {
      transfer_failure = std::current_exception();
    }
    pieces.end();
  });
  std::optional<CandleRows> rows;
  std::exception_ptr read_failure;
  try {
    std::istream body(&pieces);
    rows.emplace(parse_candle_reply(body));
  } catch (...) {
    read_failure = std::current_exception();
  }
  pieces.stop_reading();
  transfer.join();
  if (transfer_failure) std::rethrow_exception(transfer_failure);
  if (read_failure) std::rethrow_exception(read_failure);
  return std::move(*rows);
}

// `message` on one line: each control character (C0, DEL and C1, which a
// terminal could take as a command) becomes a blank, and the blanks at
// either end go. A service's words are shown as text, never obeyed.
std::string one_line(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t end = next_character(message, at);
    const std::string_view character = message.substr(at, end - at);
    const auto first = static_cast<unsigned char>(character.front());
    const bool c1 =
        character.size() == 2 && first == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0;
    out += first < 0x20 || first == 0x7f || c1 ? std::string_view(" ") : character;
    at = end;
  }
  return std::string(trim(out));
}

// Gives the memory of a run's rows back to the system when it goes out of
// scope: glibc keeps freed memory in its heaps otherwise, and after a large
// reply that would be tens of megabytes held by an idle program.
struct MemoryGivenBack {
  MemoryGivenBack() = default;
  MemoryGivenBack(const MemoryGivenBack&) = delete;
  MemoryGivenBack& operator=(const MemoryGivenBack&) = delete;
  ~MemoryGivenBack() { malloc_trim(0); }
};

}  // namespace

CandleService default_candle_service() {
  CandleService service;
  service.origin = KLINEDESK_CANDLE_SERVICE_URL;
  service.ca_file = KLINEDESK_CANDLE_SERVICE_CA;
  return service;
}

CandleService candle_service_from_environment(const EnvironmentLookup& environment) {
  CandleService service = default_candle_service();
  auto value = [&](const char* name) -> std::string {
    const char* text = environment(name);
    return text == nullptr ? std::string() : std::string(text);
  };
  if (std::string origin = value(CANDLE_SERVICE_URL_VARIABLE); !origin.empty()) {
    if (!is_https_origin(origin)) {
      throw std::runtime_error(
          std::string(CANDLE_SERVICE_URL_VARIABLE) + ": " +
          fill(tr("candle_service_not_https"), without_url_credentials(origin)));
    }
    service.origin = std::move(origin);
  }
  if (std::string ca_file = value(CANDLE_SERVICE_CA_VARIABLE); !ca_file.empty()) {
    try {
      read_certificate_file(ca_file);
    } catch (const NetError& e) {
      throw std::runtime_error(std::string(CANDLE_SERVICE_CA_VARIABLE) + ": " + failure_text(e));
    }
    service.ca_file = std::move(ca_file);
  }
  return service;
}

DownloadedFile download_data(const RunParameters& parameters, ProgressView& progress,
                             const CandleService& service, std::stop_token stop) {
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
    options.stop = stop;
    // Declared before the rows, so that it runs after they are gone.
    const MemoryGivenBack give_back;
    // The reply is read into rows as it arrives and is never held whole.
    const CandleRows rows = fetch_candle_rows(candle_url(service, parameters), options);
    progress.update(tr("download_data"), tr("data_received"), 30);
    // The service's reason, when it gives one, tells the user why.
    if (rows.empty()) {
      throw std::runtime_error(rows.message().empty() ? tr("empty_data")
                                                      : tr("empty_data") + ": " + rows.message());
    }

    const bool reverse = is_oldest_first(rows.time_ms(0), rows.time_ms(rows.size() - 1));
    progress.update(tr("processing_data"), tr("checking_data_order"), 60);

    // Runs started in the same second with the same parameters would share
    // a name: a run never replaces a file that another one wrote.
    std::string name = free_name(candle_file_name(parameters, std::time(nullptr)));
    progress.update(tr("saving_data"), tr("save_to") + ": " + name, 70);
    name = write_candle_file(name, rows, reverse, progress);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
    progress.update(tr("download_complete"), tr("data_saved_to") + ": " + name, 100);
    // Rows may come with a word on them, which the user must not miss.
    std::string notice = one_line(rows.message());
    if (!notice.empty()) print_step(Step::notice, fill(tr("service_notice"), notice));
    print_step(Step::success,
               tr("data_saved_to") + ": " + name + " [" + tr("time_used") + ": " + seconds + "秒]");
    log_file_written(name);
    return {std::move(name), std::move(notice)};
  } catch (const std::exception& error) {
    report_quietly([&] { progress.update(tr("operation_failed"), failure_text(error), 0); });
    throw;
  }
}

}  // namespace kd
