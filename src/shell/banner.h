#pragma once

#include <string>

namespace kd {

// The start-up banner in the current language: a blank line, "=== 🚀 "
// title " ===", then a line of fifty "=".
std::string banner_text();

}  // namespace kd
