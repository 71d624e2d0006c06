// The digest of a candle CSV file: the figures of a technical reading,
// computed from every closed candle, as a short block of plain text that goes to the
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
//
// When `file_name` (the file's own name, see market::download_stamp) says
// that the newest candle was still forming at the download, every figure is
// computed from the closed candles only: the title counts those
// (digest_title_closed), and a line after the period names the forming
// candle, its start and its price so far (digest_forming). With no closed
// candle left, the digest is the title and that line. A name that does not
// say leaves every candle closed.
std::string candle_digest(std::string_view csv_text, std::string_view file_name = {});

}  // namespace kd
