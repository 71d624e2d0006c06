// The wording of a technical reading: headings and bullet lines in English
// or Chinese, prices with the decimals the data was written with, and a
// conclusion and risk note that follow from the figures alone.
// Deterministic: the same reading always gives the same text.
#pragma once

#include <string>

#include "market/indicators.h"

namespace kd::chat {

using market::Reading;

// The reading as text with headings and bullet lines, in its language.
std::string write_reading(const Reading& reading);

}  // namespace kd::chat
