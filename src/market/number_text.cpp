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

int decimals_of(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t point = mantissa.find('.');
  int decimals =
      point == std::string_view::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  if (e != std::string_view::npos) {
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
    int value = 0;
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
    decimals -= std::clamp(value, -100, 100);
  }
  return std::max(decimals, 0);
}

std::string signed_fixed_text(double value, int decimals) {
  std::string out = fixed_text(value, decimals);
  if (value > 0) out.insert(out.begin(), '+');
  return out;
}

}  // namespace kd::market
