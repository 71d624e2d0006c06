/*
 * Formats a double twice at most: the scientific form gives the exponent, which decides whether
 * that text or the fixed form is returned.
 */
#include "workflow/json_number_text.h"

#include <charconv>
#include <string_view>

namespace kd {

std::string number_text(double value) {
  char text[64];
  // The shortest digits in exponent form give the decimal exponent.
  const auto scientific =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const std::string_view digits(text, static_cast<std::size_t>(scientific.ptr - text));
  const std::size_t e = digits.find('e');
  if (e == std::string_view::npos) return std::string(digits);  // inf or nan
  std::string_view exponent_text = digits.substr(e + 1);
  // std::from_chars takes no leading '+', so "+16" would leave the exponent at 0.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // 0.0001 has exponent -4 and goes on to fixed form; 1e16 returns here as "1e+16".
  if (exponent < -4 || exponent >= 16) return std::string(digits);

  const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string out(text, fixed.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace kd
