// Reading a candle CSV file back: the one reader of the files a run writes,
// for the chart and every other reader of them. Such a file has a header
// row in any language, then one row per candle, newest first, with seven
// columns (time as local "%Y-%m-%d %H:%M:%S", open, high, low, close,
// volume, amount). Columns are taken by position, so the header's language
// does not matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kd::market {

// One candle. `time` is the local wall-clock time of the file, counted in
// seconds from 1970-01-01 00:00:00 of that same clock (no time zone is
// applied, so a local midnight is a multiple of 86,400).
struct Candle {
  std::int64_t time;
  double open;
  double high;
  double low;
  double close;
  double volume;
};

// Why a file cannot be read as candles.
enum class FileProblem {
  unreadable,   // missing, a folder, or no permission
  empty,        // no candle rows (an empty file or a header alone)
  bad_columns,  // a row that does not have seven columns
  bad_time,     // a time that is not "%Y-%m-%d %H:%M:%S" or not a real date
  bad_number,   // an open, high, low, close, volume or amount that is not a number
                // (or is not finite, or 1e100 or more in magnitude)
};

// A file that cannot be read as candles: the problem and the line it was found on
// (counting the header as line 1; 0 when it concerns the whole file). The
// message is English, for logs; windows show the problem in the current
// language.
class CandleFileError : public std::runtime_error {
 public:
  CandleFileError(FileProblem problem, std::size_t line, const std::string& message)
      : std::runtime_error(message), problem_(problem), line_(line) {}
  FileProblem problem() const { return problem_; }
  std::size_t line() const { return line_; }

 private:
  FileProblem problem_;
  std::size_t line_;
};

// Thrown by a read that was asked to stop before it was done.
class ReadStopped : public std::runtime_error {
 public:
  ReadStopped() : std::runtime_error("the read was stopped") {}
};

// How precisely a file writes its prices: the most digits after the point
// that any open, high, low or close text has (at most 10), so the chart
// writes them as the file does.
struct Precision {
  int price = 0;
};

// The candles of a candle CSV file's bytes, oldest first (a file newest
// first is reversed; one already oldest first is kept). Fields may be in
// double quotes with doubled quotes inside; rows end in CRLF or LF; a
// leading UTF-8 byte order mark is skipped. The amount may be empty (the
// service sends null for a missing value); every other field must be set.
// Sets `*precision` when it is given. Throws CandleFileError, or
// ReadStopped once `stop` is requested (it is looked at every few thousand
// rows).
std::vector<Candle> parse_candle_csv(std::string_view bytes, Precision* precision = nullptr,
                                     std::stop_token stop = {});

// Reads the file at `path` and parses it. Throws CandleFileError (unreadable
// when the file cannot be read), or ReadStopped as parse_candle_csv() does.
std::vector<Candle> read_candle_file(const std::string& path, Precision* precision = nullptr,
                                     std::stop_token stop = {});

// The local time text "%Y-%m-%d %H:%M:%S" as Candle::time, the year in one
// to nine digits with a minus sign before year 0 (as the C library writes
// it); false when the text has another form or names no real date and
// time.
bool parse_local_time(std::string_view text, std::int64_t& time);

// True when a list whose first row has time `first` and whose last has
// `last` runs oldest first (in any one unit: a reply's milliseconds or
// Candle::time), so that a file newest first is reversed to read it oldest
// first, and a reply oldest first is reversed to write it newest first.
bool is_oldest_first(std::int64_t first, std::int64_t last);

}  // namespace kd::market
