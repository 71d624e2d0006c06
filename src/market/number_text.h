// Numbers written for people: a fixed count of decimals, as a candle file
// writes its prices and volumes.
#pragma once

#include <string>
#include <string_view>

namespace kd::market {

// `value` with exactly `decimals` digits after the point ("42000.50"),
// however large or small the value (a negative `decimals` counts as 0); a
// value that rounds to zero has no minus sign. Infinity and NaN give "inf",
// "-inf" and "nan".
std::string fixed_text(double value, int decimals);

// fixed_text with a "+" before a value above zero ("+12.50", "-3.00",
// "0.00", and "+0.00" for 0.001).
std::string signed_fixed_text(double value, int decimals);

// How many decimals a number text shows: the digits after its point, less
// its exponent ("62601.9" has 1, "3" has 0, "1.25e-05" has 7), never below 0.
int decimals_of(std::string_view text);

}  // namespace kd::market
