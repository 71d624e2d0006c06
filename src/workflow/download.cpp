#include "workflow/download.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "net/https_client.h"
#include "shell/files.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "workflow/candle_csv.h"
#include "workflow/console.h"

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

// The candle service's reply; a service that cannot be reached is told
// together with what the user can do about it.
HttpsResponse fetch_candles(const std::string& url, const HttpsOptions& options) {
  try {
    return https_get(url, options);
  } catch (const NetError& e) {
    if (e.kind() != NetError::Kind::unreachable) throw;
    throw NetError(std::string(e.what()) + "\n" + tr("candle_service_hint"), e.kind());
  }
}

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
      throw std::runtime_error(std::string(CANDLE_SERVICE_CA_VARIABLE) + ": " + e.what());
    }
    service.ca_file = std::move(ca_file);
  }
  return service;
}

std::string download_data(const RunParameters& parameters, ProgressView& progress,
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
    // The reply's body is dropped as soon as it has been read into rows, so
    // the two are never kept beside the file being written.
    const CandleRows rows = [&] {
      const HttpsResponse response = fetch_candles(candle_url(service, parameters), options);
      return parse_candle_reply(response.body);
    }();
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
    print_step(Step::success,
               tr("data_saved_to") + ": " + name + " [" + tr("time_used") + ": " + seconds + "秒]");
    log_file_written(name);
    return name;
  } catch (const std::exception& error) {
    report_quietly([&] { progress.update(tr("operation_failed"), error.what(), 0); });
    throw;
  }
}

}  // namespace kd
