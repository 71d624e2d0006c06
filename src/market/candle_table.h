// Reading candle rows out of a text: the program's CSV file, or a chat
// message that holds one. The rows of the first block of candle lines come
// back oldest first, with the header's language and the number of decimals
// the prices and volumes are written with. Pure: the same text always gives
// the same series.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/candle_file.h"

namespace kd::market {

enum class Language { english, chinese };

// The candles of one CSV block, oldest first.
struct CandleSeries {
  // Candle::time is the row's time read as "YYYY-MM-DD HH:MM:SS" with the
  // parts it leaves out taken as 0 (see find_candles).
  std::vector<Candle> candles;
  // The time of each candle as the text writes it (e.g. "2024-03-01 08:00:00"
  // or "2024-03-01"), for figures that quote it.
  std::vector<std::string> times;
  // Chinese when the header row uses the Chinese column names.
  Language language = Language::english;
  // The most decimals any open, high, low or close text has (at most 10), so
  // prices are written as precisely as the data gives them.
  int price_decimals = 0;
  int volume_decimals = 0;  // the same for the volume texts (at most 10)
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

}  // namespace kd::market
