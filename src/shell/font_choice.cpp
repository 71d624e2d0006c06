#include "shell/font_choice.h"

#include <algorithm>
#include <cctype>

namespace kd {

namespace {

bool same_name(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string choose_family(const std::string& requested, FontRole role,
                          const std::vector<std::string>& installed,
                          const std::vector<MeasuredFamily>& candidates) {
  for (const std::string& family : installed) {
    if (same_name(family, requested)) return family;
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
