// Candle CSV files made the way a run makes them, from the local candle
// service's synthetic candles, for benchmarks and screenshots.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kd::tools {

// Writes `path`: the header in the current language and `count` candles of
// BTC-USDT with interval `bar` (a name the local service knows, such as
// "1m", "1H" or "1D"), newest first, ending with the candle that holds the
// present moment. The rows go through the run's own reply reader and CSV
// writer. Throws std::runtime_error on an unknown interval or a failed
// write.
void write_candle_file(const std::string& path, std::size_t count, std::string_view bar);

}  // namespace kd::tools
