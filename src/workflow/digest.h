// The digest of a candle CSV file: the figures of a technical reading,
// computed from every row, as a short block of plain text that goes to the
// chat model with (or instead of most of) the file, so that the model reads
// real averages and levels instead of guessing them from raw rows.
#pragma once

#include <string>
#include <string_view>

namespace kd {

// The digest of the candle rows in `csv_text` (see market::find_candles):
// a title line naming how many rows it covers, then one line per group of
// figures, each starting with "- ": the period, the first and last close
// with the change, the highest high and lowest low with their times,
// SMA 20/50/200, EMA 12/26, MACD (12, 26, 9), RSI 14, ATR 14, Bollinger
// bands (20, 2), the last volume against the average of the last 20 rows,
// and support and resistance. Labels are the current language's; prices
// and volumes have as many decimals as the file writes them with (RSI,
// percentages and ratios two). A figure that needs more rows than the file
// has is "—". Every line ends in LF. "" when the text holds no candle rows.
std::string candle_digest(std::string_view csv_text);

}  // namespace kd
