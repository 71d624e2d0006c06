/*
 * Picks the colour pair by exact match of the language code, so "zh-CN" gets green rising.
 */
#include "chart/palette.h"

namespace kd::chart {

ChartColours market_colours(std::string_view language) {
  if (language == "zh" || language == "ja" || language == "ko") return {CHART_RED, CHART_GREEN};
  return {CHART_GREEN, CHART_RED};
}

}  // namespace kd::chart
