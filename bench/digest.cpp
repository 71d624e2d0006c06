// The digest of a candle file against reading the file: the digest of a
// 100,000-row file as a run writes it (newest first, seven columns), from
// reading its text to the finished block, beside the time that the candle-file
// reader takes to read and parse the same file into candles. The two are
// measured alternately in one run, repeated; the median of the ratios is
// the figure.
//
// Usage: bench_digest [rows] [repeats]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "market/candle_file.h"
#include "shell/files.h"
#include "shell/texts.h"
#include "workflow/analysis.h"
#include "workflow/digest.h"

namespace {

using namespace bench;

// A file of `rows` one-minute candles, newest first, as a run writes it.
std::string candle_file(std::size_t rows) {
  std::vector<std::string> lines;
  lines.reserve(rows);
  double close = 42000;
  for (std::size_t i = 0; i < rows; ++i) {
    const double open = close;
    close = std::max(1.0, open + std::sin(static_cast<double>(i) / 37.0) * 20 +
                              static_cast<double>(static_cast<int>(i * 7919 % 2001) - 1000) / 100);
    const std::time_t t = 1704067200 + static_cast<std::time_t>(i) * 60;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char line[200];
    std::snprintf(line, sizeof line,
                  "%04d-%02d-%02d %02d:%02d:%02d,%.1f,%.1f,%.1f,%.1f,%.4f,%.2f\r\n",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  open, std::max(open, close) + 5.5, std::min(open, close) - 4.5, close,
                  10 + static_cast<double>(i % 997) / 16, close * 10);
    lines.emplace_back(line);
  }
  std::string text = "Time,Open,High,Low,Close,Volume,Amount\r\n";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) text += *it;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 15;
  kd::CURRENT_LANG.set("en");
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("bench_digest_" + std::to_string(getpid()) + ".csv");
  kd::write_file_atomically(path.string(), candle_file(rows), 0644);
  const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

  std::vector<double> read_ms, digest_ms, ratios;
  std::size_t sink = 0;
  for (int i = 0; i < repeats + 1; ++i) {
    auto start = Clock::now();
    sink += kd::market::read_candle_file(path.string()).size();
    const double read = ms_since(start);
    start = Clock::now();
    sink += kd::candle_digest(kd::read_text_with_lf(path.string())).size();
    const double digest = ms_since(start);
    if (i == 0) continue;  // a warm-up: the file is in the page cache afterwards
    read_ms.push_back(read);
    digest_ms.push_back(digest);
    ratios.push_back(digest / read);
  }
  std::filesystem::remove(path);
  std::printf("rows %zu, file %.2f MB, %d repeats (checksum %zu)\n", rows, megabytes, repeats,
              sink);
  std::printf("read and parse (candle-file reader, as the chart reads): median %.1f ms\n",
              median(read_ms));
  std::printf("digest (read, parse, figures, text): median %.1f ms\n", median(digest_ms));
  std::printf("digest / read: median %.2f (min %.2f, max %.2f); goal at most 2\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
