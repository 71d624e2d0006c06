/*
 * Maps every tenth row to 70 and up: row 50 of 100 gives 80.
 */
#include "workflow/saving_progress.h"

namespace kd {

std::optional<int> saving_percent(std::size_t i, std::size_t n) {
  if (i % 10 != 0 || n == 0) return std::nullopt;
  return 70 + static_cast<int>(20 * i / n);
}

}  // namespace kd
