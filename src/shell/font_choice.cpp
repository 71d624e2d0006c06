/*
 * Settles a font request in two passes, first by name among the installed families, then by
 * measured width among the candidates.
 */
#include "shell/font_choice.h"

#include "shell/strings.h"

namespace kd {

std::string choose_family(const std::string& requested, FontRole role,
                          const std::vector<std::string>& installed,
                          const std::vector<MeasuredFamily>& candidates) {
  for (const std::string& family : installed) {
    // The installed spelling is returned, so a request in other letter case comes back as the
    // system writes it.
    if (equal_ignoring_case(family, requested)) return family;
  }
  const MeasuredFamily* best = nullptr;
  for (const MeasuredFamily& candidate : candidates) {
    if (role == FontRole::monospaced && candidate.narrow_width != candidate.wide_width) continue;
    if (candidate.sample_width <= 0) continue;
    if (best == nullptr || candidate.sample_width < best->sample_width) best = &candidate;
  }
  return best != nullptr ? best->family : requested;
}

}  // namespace kd
