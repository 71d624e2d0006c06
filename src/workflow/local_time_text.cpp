/*
 * Turns epoch milliseconds into local time text; the string version wraps the buffer version and
 * turns its 0 into an exception.
 */
#include "workflow/local_time_text.h"

#include <ctime>
#include <stdexcept>

#include "shell/texts.h"

namespace kd {

std::size_t format_local_time(std::int64_t epoch_ms, char* out, std::size_t capacity) {
  std::int64_t seconds = epoch_ms / 1000;
  // Division truncates towards zero: -1500 gives -1 with remainder -500, so one more is taken off
  // for -2.
  if (epoch_ms % 1000 < 0) --seconds;  // towards the past, also before 1970
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return 0;
  // strftime also returns 0 when the text does not fit `capacity`.
  return std::strftime(out, capacity, "%Y-%m-%d %H:%M:%S", &local);
}

std::string local_time_text(std::int64_t epoch_ms) {
  char text[64];
  const std::size_t size = format_local_time(epoch_ms, text, sizeof text);
  if (size == 0) {
    throw std::runtime_error(fill(tr("time_not_local"), std::to_string(epoch_ms)));
  }
  return std::string(text, size);
}

}  // namespace kd
