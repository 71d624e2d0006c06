#include "market/number_text.h"

#include <charconv>
#include <system_error>

namespace kd::market {

std::string fixed_text(double value, int decimals) {
  char text[512];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "?";
  std::string out(text, end);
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
