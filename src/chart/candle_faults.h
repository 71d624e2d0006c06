// Candles that cannot all be right, made drawable. A file the program wrote
// is sound; one edited by hand, joined from two files or written by a
// hostile candle service may hold rows out of time order, one time many
// times over, or a high below its low.
#pragma once

#include <cstddef>
#include <vector>

#include "market/candle_file.h"

namespace kd::chart {

// The chart draws the candles of the one candle-file reader.
using market::Candle;

// How many candles of a file had each kind of fault.
struct CandleFaults {
  std::size_t out_of_order = 0;  // came after a later time in the file
  std::size_t repeated = 0;      // had the time of another candle, and were left out
  std::size_t bad_range = 0;     // a high below the low, or an open or close outside them
  bool none() const { return out_of_order == 0 && repeated == 0 && bad_range == 0; }
};

// Makes `candles` (as parse_candle_csv gives them) sound and says what was
// wrong: sorts them by time, keeping the order of candles with the same time;
// keeps the first candle of each time; and widens each candle's range from
// the lowest to the highest of its four prices. A sound list is left as it is.
CandleFaults mend_candles(std::vector<Candle>& candles);

}  // namespace kd::chart
