// A candle service's notice made fit for a step line and a window.
#pragma once

#include <string>
#include <string_view>

namespace kd {

// `message` on one line: each control character (C0, DEL and C1, which a
// terminal could take as a command) becomes a blank, and the blanks at
// either end go. A service's words are shown as text, never obeyed.
std::string one_line(std::string_view message);

}  // namespace kd
