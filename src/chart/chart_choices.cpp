/*
 * Turns chart choices into a JSON member of the configuration file and back. Loading passes
 * through choices_of() and reports any failure as no value; saving passes through choices_record()
 * and lets read and write errors reach the caller.
 */
#include "chart/chart_choices.h"

#include <filesystem>

#include "shell/files.h"

namespace kd::chart {

namespace {

// Indexed by the value of Study, so the order must follow the enum. The names are also what is
// saved: after renaming one, files holding the old name no longer switch that study on.
constexpr std::array<const char*, STUDIES> STUDY_NAMES = {"SMA20", "SMA50", "SMA200", "EMA12",
                                                          "EMA26", "BOLL",  "RSI",    "MACD"};
constexpr std::array<const char*, 3> SCALE_NAMES = {"linear", "log", "percent"};

}  // namespace

const char* study_name(Study study) {
  return STUDY_NAMES[static_cast<std::size_t>(study)];
}

const char* scale_name(PriceScale scale) {
  return SCALE_NAMES[static_cast<std::size_t>(scale)];
}

ConfigRecord choices_record(const ChartChoices& choices) {
  ConfigRecord shown = ConfigRecord::array();
  for (const Study study : ALL_STUDIES) {
    if (choices.shows(study)) shown.push_back(study_name(study));
  }
  ConfigRecord record = ConfigRecord::object();
  record["shown"] = std::move(shown);
  record["scale"] = scale_name(choices.scale);
  return record;
}

ChartChoices choices_of(const ConfigRecord& record) {
  ChartChoices choices;
  if (!record.is_object()) return choices;
  if (const auto shown = record.find("shown"); shown != record.end() && shown->is_array()) {
    // A list that is present replaces the defaults: an empty one shows no study, while a missing
    // one leaves SMA20 and SMA50 on.
    choices.shown.fill(false);
    for (const ConfigRecord& name : *shown) {
      for (const Study study : ALL_STUDIES) {
        if (name.is_string() && name.get<std::string>() == study_name(study)) {
          choices.set(study, true);
        }
      }
    }
  }
  if (const auto scale = record.find("scale"); scale != record.end() && scale->is_string()) {
    for (std::size_t i = 0; i < SCALE_NAMES.size(); ++i) {
      // The index is cast back to the enum, so SCALE_NAMES must keep its order; an unknown name
      // leaves the scale linear.
      if (scale->get<std::string>() == SCALE_NAMES[i]) choices.scale = static_cast<PriceScale>(i);
    }
  }
  return choices;
}

std::optional<ChartChoices> load_chart_choices(const std::string& path) {
  try {
    const ConfigRecord record = read_config(path);
    const auto member = record.find(CHART_KEY);
    if (member == record.end()) return std::nullopt;
    return choices_of(*member);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool save_chart_choices(const ChartChoices& choices, const std::string& path) {
  std::error_code error;
  // With the error code, a failed check counts as no file instead of throwing.
  if (!std::filesystem::exists(path, error)) return false;
  const std::string bytes = with_member(read_file(path), CHART_KEY, choices_record(choices));
  write_file_atomically(path, bytes, 0600);
  return true;
}

}  // namespace kd::chart
