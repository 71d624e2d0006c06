// The wording of a technical reading: headings and bullet lines in English
// or Chinese, prices with the decimals the data was written with, and a
// conclusion and risk note that follow from the figures alone.
// Deterministic: the same reading always gives the same text.
#pragma once

#include <optional>
#include <string>

#include "market/forming_candle.h"
#include "market/indicators.h"

namespace kd::chat {

using market::Reading;

// The reading as text with headings and bullet lines, in its language. A
// `forming` candle (the newest of the file, not closed at its download and
// left out of `reading`) is named in one sentence of the overview, with its
// start and its price so far. A reading of no rows with a forming candle
// names that candle and says there is no closed candle to read.
std::string write_reading(const Reading& reading,
                          const std::optional<market::FormingCandle>& forming = std::nullopt);

}  // namespace kd::chat
