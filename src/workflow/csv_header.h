// The first line of a candle CSV file.
#pragma once

#include <string>

namespace kd {

// The header row in the current language: the texts of time, open, high,
// low, close, volume and amount, comma-separated, ending in CRLF.
std::string csv_header_row();

}  // namespace kd
