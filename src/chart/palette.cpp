/*
 * Picks colours from the constants in palette.h; the pointers handed out refer to string literals,
 * so no caller frees them.
 */
#include "chart/palette.h"

namespace kd::chart {

ChartColours market_colours(std::string_view language) {
  if (language == "zh" || language == "ja" || language == "ko") return {CHART_RED, CHART_GREEN};
  return {CHART_GREEN, CHART_RED};
}

const char* study_colour(Study study) {
  switch (study) {
    case Study::sma20:
      return CHART_SMA20;
    case Study::sma50:
      return CHART_SMA50;
    case Study::sma200:
      return CHART_SMA200;
    case Study::ema12:
      return CHART_EMA12;
    case Study::ema26:
      return CHART_EMA26;
    case Study::bollinger:
      return CHART_BOLLINGER;
    case Study::rsi:
      return CHART_RSI;
    case Study::macd:
      return CHART_MACD;
  }
  // Reached only by a value outside the enumerators above, since each of those returns inside the
  // switch.
  return CHART_TEXT;
}

}  // namespace kd::chart
