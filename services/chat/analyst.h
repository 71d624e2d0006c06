// The model behind the local chat service, "klinedesk-analyst": it finds the
// candle CSV in a chat message and writes a deterministic technical reading
// of it. Everything here is pure: the same message always gives the same
// answer, so tests call it directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kd::chat {

enum class Language { english, chinese };

struct Candle {
  std::string time;  // as in the file, e.g. "2024-03-01 08:00:00"
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

// The candles of one CSV block, oldest first.
struct CandleSeries {
  std::vector<Candle> candles;
  // Chinese when the header row uses the Chinese column names.
  Language language = Language::english;
  // The most decimals any open, high, low or close text has (at most 10), so
  // prices are written as precisely as the data gives them.
  int price_decimals = 0;
  int volume_decimals = 0;  // the same for the volume texts (at most 4)
  // Rows with a valid time whose other fields could not be read; they are
  // left out.
  std::size_t skipped_rows = 0;
};

// Finds the first block of candle rows in `text`. A candle row is a CSV line
// (fields may be double-quoted; lines end in LF or CRLF) whose first field is
// a time "YYYY-MM-DD HH:MM:SS" (the seconds, or the whole time of day, may be
// missing) and whose next five fields are the open, high, low, close and
// volume as non-negative numbers; further fields (the amount) are ignored.
// Columns are taken by position, whatever the header's language. The block
// starts at the first candle row and ends at the first non-empty line that
// is not one; lines with a valid time but bad numbers are skipped and
// counted. The line before the block, if it has at least six fields, is the
// header. Rows may come newest first (as the program writes them) or oldest
// first; the result is oldest first. Text before the block (an instruction
// line) and after it is ignored. Returns nothing when there is no candle row.
std::optional<CandleSeries> find_candles(std::string_view text);

enum class Trend { up, down, sideways };

// The figures of a technical reading. Moving averages and the RSI are of the
// closes; a value that needs more rows than there are is absent.
struct Reading {
  Language language = Language::english;
  std::size_t rows = 0;
  std::size_t skipped_rows = 0;
  std::string first_time, last_time;  // oldest and newest candle
  double first_close = 0, last_close = 0;
  double change = 0;                     // last_close - first_close
  std::optional<double> change_percent;  // absent when first_close is 0
  double highest = 0, lowest = 0;        // highest high and lowest low
  std::string highest_time, lowest_time;
  std::optional<double> sma20, sma50;  // simple averages of the last 20 and 50 closes
  std::optional<double> rsi14;         // Wilder's RSI over 14 periods (needs 15 closes)
  Trend trend = Trend::sideways;
  double last_volume = 0;
  double average_volume = 0;    // of the last 20 rows, or of all when fewer
  std::size_t volume_rows = 0;  // how many rows that average covers
  // The highest recent swing low below the last close and the lowest recent
  // swing high above it (a swing low is a low no higher than the two lows on
  // either side); when there is none, the lowest low / highest high of the
  // last 20 rows if it lies on the right side of the close.
  std::optional<double> support, resistance;
  // Classic floor-trader pivot levels of the newest candle.
  double pivot = 0, support1 = 0, resistance1 = 0;
  int price_decimals = 0, volume_decimals = 0;
};

// The simple moving average of the last `period` values; absent when there
// are fewer values.
std::optional<double> simple_average(const std::vector<double>& values, std::size_t period);

// Wilder's relative strength index of the last value: the first averages of
// gains and losses are plain means over the first `period` changes, later
// ones are smoothed as (previous * (period - 1) + current) / period. 100 when
// there were no losses, 50 when nothing changed; absent with fewer than
// period + 1 values.
std::optional<double> wilder_rsi(const std::vector<double>& values, std::size_t period);

// The figures for a non-empty series.
Reading read_series(const CandleSeries& series);

// The reading as text with headings and bullet lines, in its language.
std::string write_reading(const Reading& reading);

// The model's whole answer to a user message: the written reading of its
// candles, or a short polite answer saying that no candle data was found.
std::string analyst_answer(std::string_view user_message);

}  // namespace kd::chat
