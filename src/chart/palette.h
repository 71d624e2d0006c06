// The chart's colours: the result window's dark terminal look, with rising
// and falling candles coloured the way the reader's market does it.
#pragma once

#include <string_view>

#include "chart/chart_choices.h"

namespace kd::chart {

struct ChartColours {
  const char* rising;
  const char* falling;
};

// Red rising and green falling for Chinese, Japanese and Korean ("zh", "ja",
// "ko"); green rising and red falling for every other language.
ChartColours market_colours(std::string_view language);

// The colour of a study's line.
const char* study_colour(Study study);

// The fixed colours of the chart.
inline constexpr const char* CHART_BACKGROUND = "#0a0a12";
inline constexpr const char* CHART_GRID = "#1c1c2a";
inline constexpr const char* CHART_TEXT = "#aaaaaa";
inline constexpr const char* CHART_TITLE = "#00ff00";
inline constexpr const char* CHART_CROSSHAIR = "#6a6a8a";
// The lines of the studies: the MACD line takes its study's colour, its
// signal line the one below, its histogram the candles' colours.
inline constexpr const char* CHART_SMA20 = "#ffd54f";
inline constexpr const char* CHART_SMA50 = "#4fc3f7";
inline constexpr const char* CHART_SMA200 = "#ba68c8";
inline constexpr const char* CHART_EMA12 = "#ff8a65";
inline constexpr const char* CHART_EMA26 = "#4db6ac";
inline constexpr const char* CHART_BOLLINGER = "#90a4ae";
inline constexpr const char* CHART_RSI = "#ce93d8";
inline constexpr const char* CHART_MACD = "#4fc3f7";
inline constexpr const char* CHART_MACD_SIGNAL = "#ffb74d";
inline constexpr const char* CHART_ERROR = "#ff5252";
inline constexpr const char* CHART_GREEN = "#00e676";
inline constexpr const char* CHART_RED = "#ff5252";
// The last price's label: dark text on the last candle's colour.
inline constexpr const char* CHART_LAST_PRICE_TEXT = "#0a0a12";

}  // namespace kd::chart
