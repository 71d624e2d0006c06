// The text a JSON number of the candle service's reply gets in the CSV file.
#pragma once

#include <string>

namespace kd {

// The text of a JSON number that is not an integer: the shortest decimal
// text that reads back as the same double; exponent form ("1e-05", "1e+16")
// when the magnitude is below 1e-4 or from 1e16 on, else plain digits with
// ".0" after a whole value ("1.0", "-0.0", "1000000000000000.0").
std::string number_text(double value);

}  // namespace kd
