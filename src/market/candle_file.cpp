#include "market/candle_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <utility>

#include "market/civil_time.h"
#include "market/number_text.h"
#include "shell/files.h"
#include "shell/strings.h"

namespace kd::market {

namespace {

constexpr std::size_t COLUMNS = 7;
// Values beyond this cannot be put on a scale: sums and differences of them
// would overflow a double.
constexpr double LARGEST_VALUE = 1e100;
// The largest file read: some 15 million candles, far beyond any download.
constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 30;
// A read asked to stop stops within this many rows (a millisecond or so).
constexpr std::size_t STOP_CHECK_ROWS = 4096;
// The most decimals a precision counts: beyond them a text holds noise, not
// the market's tick.
constexpr int MAX_DECIMALS = 10;

// Splits the CSV text into rows of fields, one row at a time.
class CsvRows {
 public:
  explicit CsvRows(std::string_view text) : text_(text) {}

  // Reads the next row into `fields` (whose strings are reused); false at
  // the end of the text. A final line end does not start another row.
  bool next(std::vector<std::string>& fields, std::size_t& count) {
    if (at_ >= text_.size()) return false;
    count = 0;
    while (true) {
      if (count == fields.size()) fields.emplace_back();
      std::string& field = fields[count++];
      field.clear();
      if (at_ < text_.size() && text_[at_] == '"') {
        ++at_;
        while (at_ < text_.size()) {
          const char c = text_[at_++];
          if (c != '"') {
            field += c;
          } else if (at_ < text_.size() && text_[at_] == '"') {
            field += '"';
            ++at_;
          } else {
            break;
          }
        }
      }
      // Unquoted text (or whatever follows a closing quote) up to the
      // field's end.
      const std::size_t end = text_.find_first_of(",\r\n", at_);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      field.append(text_.substr(at_, stop - at_));
      at_ = stop;
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '\r') ++at_;
      if (at_ < text_.size() && text_[at_] == '\n') ++at_;
      return true;
    }
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool parse_number(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (*begin == '+') ++begin;  // from_chars does not take a plus sign
  const auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && std::fabs(value) < LARGEST_VALUE;
}

// A field's text in quotes for a message, cut short at a character boundary.
std::string shown(std::string_view text) {
  constexpr std::size_t MAX_QUOTE = 40;
  return "\"" + shorten(text, MAX_QUOTE, "...") + "\"";
}

bool read_digits(std::string_view text, std::size_t at, std::size_t n, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool is_oldest_first(std::int64_t first, std::int64_t last) {
  return first < last;
}

bool parse_local_time(std::string_view text, std::int64_t& time) {
  // The year, then "-MM-DD HH:MM:SS": 15 characters with the separators at
  // fixed places. A run writes the year as the C library does, in as many
  // digits as it has ("999", "2024", "10000") and with a sign before 1 BC.
  if (text.size() < 16) return false;
  std::string_view year = text.substr(0, text.size() - 15);
  const std::string_view rest = text.substr(year.size());
  if (rest[0] != '-' || rest[3] != '-' || rest[6] != ' ' || rest[9] != ':' || rest[12] != ':') {
    return false;
  }
  const bool before_christ = year.starts_with('-');
  if (before_christ) year.remove_prefix(1);
  // Nine digits keep the year, and the seconds of its dates, well inside
  // their types.
  if (year.empty() || year.size() > 9) return false;
  CivilTime t{};
  if (!read_digits(year, 0, year.size(), t.year) || !read_digits(rest, 1, 2, t.month) ||
      !read_digits(rest, 4, 2, t.day) || !read_digits(rest, 7, 2, t.hour) ||
      !read_digits(rest, 10, 2, t.minute) || !read_digits(rest, 13, 2, t.second)) {
    return false;
  }
  if (before_christ) t.year = -t.year;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return false;
  }
  // The day must exist in its month: it must come back unchanged.
  time = civil_seconds(t);
  const CivilTime back = civil_time(time);
  return back.day == t.day && back.month == t.month;
}

std::vector<Candle> parse_candle_csv(std::string_view bytes, Precision* precision,
                                     std::stop_token stop) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  CsvRows rows(bytes);
  std::vector<std::string> fields;
  std::size_t count = 0;
  if (!rows.next(fields, count)) {
    throw CandleFileError(FileProblem::empty, 0, "the file is empty");
  }
  if (count != COLUMNS) {
    throw CandleFileError(FileProblem::bad_columns, 1,
                          "line 1 has " + std::to_string(count) + " columns, not 7");
  }
  std::vector<Candle> candles;
  Precision found;
  // About 70 bytes make a row; room reserved once costs less than growing.
  candles.reserve(bytes.size() / 64 + 1);
  std::size_t line = 1;
  while (rows.next(fields, count)) {
    ++line;
    if (line % STOP_CHECK_ROWS == 0 && stop.stop_requested()) throw ReadStopped();
    if (count != COLUMNS) {
      throw CandleFileError(
          FileProblem::bad_columns, line,
          "line " + std::to_string(line) + " has " + std::to_string(count) + " columns, not 7");
    }
    Candle candle{};
    if (!parse_local_time(fields[0], candle.time)) {
      throw CandleFileError(FileProblem::bad_time, line,
                            "line " + std::to_string(line) + ": the time " + shown(fields[0]) +
                                " is not a local time \"YYYY-MM-DD HH:MM:SS\"");
    }
    double* values[] = {&candle.open, &candle.high, &candle.low, &candle.close, &candle.volume};
    for (std::size_t i = 0; i < 5; ++i) {
      if (!parse_number(fields[i + 1], *values[i])) {
        throw CandleFileError(FileProblem::bad_number, line,
                              "line " + std::to_string(line) + ": " + shown(fields[i + 1]) +
                                  " in column " + std::to_string(i + 2) + " is not a number");
      }
    }
    double amount = 0;
    if (!fields[6].empty() && !parse_number(fields[6], amount)) {
      throw CandleFileError(FileProblem::bad_number, line,
                            "line " + std::to_string(line) + ": " + shown(fields[6]) +
                                " in column 7 is not a number");
    }
    if (precision != nullptr) {
      for (std::size_t i = 1; i <= 4; ++i) {
        found.price = std::max(found.price, decimals_of(fields[i]));
      }
    }
    candles.push_back(candle);
  }
  if (candles.empty()) {
    throw CandleFileError(FileProblem::empty, 0, "the file holds no candle rows");
  }
  if (!is_oldest_first(candles.front().time, candles.back().time)) {
    std::reverse(candles.begin(), candles.end());
  }
  if (precision != nullptr) {
    precision->price = std::min(found.price, MAX_DECIMALS);
  }
  return candles;
}

std::vector<Candle> read_candle_file(const std::string& path, Precision* precision,
                                     std::stop_token stop) {
  std::string bytes;
  try {
    bytes = read_file(path, MAX_FILE_SIZE);
  } catch (const FileError& e) {
    throw CandleFileError(FileProblem::unreadable, 0, e.what());
  }
  return parse_candle_csv(bytes, precision, std::move(stop));
}

}  // namespace kd::market
