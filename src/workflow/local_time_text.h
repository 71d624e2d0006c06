// A candle's time as the CSV file and the windows show it: local time to the
// second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kd {

// `epoch_ms` (milliseconds since the Unix epoch) as local time
// "%Y-%m-%d %H:%M:%S"; the fraction of a second is dropped, rounding towards
// the past. Throws std::runtime_error when the time cannot be shown.
std::string local_time_text(std::int64_t epoch_ms);

// Writes `epoch_ms` as local "%Y-%m-%d %H:%M:%S" into `out` (at least 64
// bytes); returns the length, or 0 when the time cannot be shown.
std::size_t format_local_time(std::int64_t epoch_ms, char* out, std::size_t capacity);

}  // namespace kd
