// Which installed font family stands in for a family the look names but the
// machine may lack. Pure: the caller measures, this file only decides.
#pragma once

#include <string>
#include <vector>

namespace kd {

// What a family is used for: running text, or text whose columns must line
// up (every character as wide as every other).
enum class FontRole { proportional, monospaced };

// One installed family as the caller measured it at the size in use.
struct MeasuredFamily {
  std::string family;
  int sample_width;  // the width of a sample sentence of the interface
  int narrow_width;  // the width of "iiii"
  int wide_width;    // the width of "MMMM"
};

// The family to draw `requested` with: `requested` itself when `installed`
// holds it (letter case ignored); otherwise the candidate that suits `role`
// (a monospaced one has equal narrow and wide widths) and draws the sample
// narrowest, the earlier one in `candidates` on a tie. When no candidate
// suits, `requested` is returned and the system's substitution decides.
std::string choose_family(const std::string& requested, FontRole role,
                          const std::vector<std::string>& installed,
                          const std::vector<MeasuredFamily>& candidates);

}  // namespace kd
