#pragma once

#include <string>

namespace kd {

// The start-up banner in the current language: a blank line, "=== 🚀 "
// title " ===", then a line of fifty "=".
std::string banner_text();

// Writes `text` to standard output and flushes. When standard output is
// absent or closed, nothing happens.
void write_stdout(const std::string& text);

}  // namespace kd
