// The arithmetic of the progress shown while a CSV file is written.
#pragma once

#include <cstddef>
#include <optional>

namespace kd {

// The saving progress after writing row `i` (counting from 0) of `n`:
// 70 + floor(20 * i / n) after every tenth row (i = 0, 10, 20, ...), nothing
// after the others.
std::optional<int> saving_percent(std::size_t i, std::size_t n);

}  // namespace kd
