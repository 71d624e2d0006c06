#include "market/number_text.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace kd::market {

std::string fixed_text(double value, int decimals) {
  decimals = std::max(decimals, 0);
  // The largest double has 309 digits before the point; a sign and the
  // point make the rest of the room.
  std::string out(311 + static_cast<std::size_t>(decimals), '\0');
  char* const text = out.data();
  const auto [end, error] =
      std::to_chars(text, text + out.size(), value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "?";  // cannot happen with that room
  out.resize(static_cast<std::size_t>(end - text));
  // A negative value that rounds to zero is written without its sign.
  if (out.starts_with('-') && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string signed_fixed_text(double value, int decimals) {
  std::string out = fixed_text(value, decimals);
  if (value > 0) out.insert(out.begin(), '+');
  return out;
}

}  // namespace kd::market
