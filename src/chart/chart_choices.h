// What the reader chose to see on a chart: its overlays, its indicator panes
// and its price scale, kept for the next chart in "config.json".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "chart/chart_scale.h"
#include "shell/config_file.h"

namespace kd::chart {

// The lines a chart can show: overlays on the price pane and panes of their
// own under the volume pane.
enum class Study { sma20, sma50, sma200, ema12, ema26, bollinger, rsi, macd };
inline constexpr std::size_t STUDIES = 8;
inline constexpr std::array<Study, STUDIES> ALL_STUDIES = {
    Study::sma20, Study::sma50,     Study::sma200, Study::ema12,
    Study::ema26, Study::bollinger, Study::rsi,    Study::macd};

// The name of a study and of a scale in the configuration file ("SMA20",
// "BOLL", "RSI", "log", ...).
const char* study_name(Study study);
const char* scale_name(PriceScale scale);

struct ChartChoices {
  // By default the simple averages of 20 and 50 closes, as the digest
  // quotes them, on a linear scale.
  std::array<bool, STUDIES> shown = {true, true, false, false, false, false, false, false};
  PriceScale scale = PriceScale::linear;

  bool shows(Study study) const { return shown[static_cast<std::size_t>(study)]; }
  void set(Study study, bool on) { shown[static_cast<std::size_t>(study)] = on; }
  bool operator==(const ChartChoices&) const = default;
};

// The choices as the configuration file's member holds them:
// {"shown": ["SMA20", "SMA50"], "scale": "linear"}.
ConfigRecord choices_record(const ChartChoices& choices);
// The choices of such a member. Whatever it lacks or cannot be read (not an
// object, an unknown name) is left at its default; an unknown name in
// "shown" is passed over.
ChartChoices choices_of(const ConfigRecord& record);

// The choices kept in the configuration file at `path`; nothing when the
// file cannot be read or has no such member.
std::optional<ChartChoices> load_chart_choices(const std::string& path = CONFIG_FILE);

// Keeps `choices` in the configuration file at `path` under CHART_KEY,
// leaving every other byte of it as it was (with_member). Returns false and
// writes nothing when there is no such file: the first start's walk-through
// must still find none. Throws FileError or ConfigError when the file
// cannot be read, is no configuration file or cannot be written.
bool save_chart_choices(const ChartChoices& choices, const std::string& path = CONFIG_FILE);

}  // namespace kd::chart
