// "config.json": reading it (strictly at start-up, leniently for the settings
// window), finding what is missing, and writing it in its fixed layout.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// The configuration record: a JSON object, members in file order.
using ConfigRecord = nlohmann::ordered_json;

inline constexpr const char* CONFIG_FILE = "config.json";
inline constexpr const char* DEFAULT_WINDOW_POS_FILE = "window_positions.json";
// The member that keeps the chart's choices (its lines, panes and scale).
inline constexpr const char* CHART_KEY = "CHART";

// The deepest nesting of arrays and objects that "config.json" and the
// position file may have; a deeper file is malformed. The JSON library copies
// nested values recursively while it builds an object that keeps its members
// in order, so reading a deeper file could exhaust the stack.
inline constexpr std::size_t MAX_FILE_NESTING = 512;

// True when the JSON text `bytes` opens more than `limit` arrays and objects
// inside one another (brackets within strings do not count).
bool nested_deeper_than(std::string_view bytes, std::size_t limit);

// A "config.json" that cannot be used: not readable, not UTF-8, not JSON or
// not a JSON object. The message says which.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads `path` as UTF-8 JSON (a leading byte order mark is accepted) and
// returns the object. Throws ConfigError when the file cannot be read, is
// not valid UTF-8, is not valid JSON, is nested deeper than
// MAX_FILE_NESTING, or holds something other than an object.
ConfigRecord read_config(const std::string& path = CONFIG_FILE);

// What read_config does with the file's bytes once they are read: `name`
// only serves the messages. Throws ConfigError like read_config.
ConfigRecord parse_config(std::string_view bytes, const std::string& name = CONFIG_FILE);

// The required keys (API_KEY, BASE_URL, MODEL, WINDOW_POS_FILE, in this
// order) that are absent from `record` or hold an empty or false value: "",
// null, false, 0, [] or {}.
std::vector<std::string> missing_keys(const ConfigRecord& record);

// What the settings window shows: the four texts it edits, whether the
// record had a SYSTEM_PROMPT member at all, and the SEND_DIGEST option (on
// only when the member is true).
struct ConfigValues {
  std::string api_key;
  std::string base_url;
  std::string model;
  std::string system_prompt;
  bool has_system_prompt = false;
  bool send_digest = false;
  // The record's CHART_KEY member as it was, kept through a save; null when
  // it had none.
  ConfigRecord chart = nullptr;
};

// The lenient read: any failure yields four empty texts, with the system
// prompt counted as present, and the option off. A member that is not a text reads as "".
ConfigValues load_config_values(const std::string& path = CONFIG_FILE);

// The lenient read of a file's bytes: what load_config_values gives for a
// file that holds `bytes`.
ConfigValues parse_config_values(std::string_view bytes);

// The file's bytes as the settings window writes them: the five members in
// order (API_KEY, BASE_URL, MODEL, SYSTEM_PROMPT, WINDOW_POS_FILE), then
// "SEND_DIGEST": true only while that option is on, then the chart's
// member when there is one, one per line, four spaces of indent, non-ASCII
// as itself, no final line break.
std::string format_config(const ConfigValues& values);

// The bytes of a "config.json" holding `bytes` with its top-level member
// `key` set to `value` (written on one line): the member's value replaced
// where the object has it (the last one, when it has it more than once),
// otherwise the member added after the last one, on a line of its own with
// four spaces of indent. Every other byte stays as it was. Throws
// ConfigError, as parse_config, when `bytes` is not such a file.
std::string with_member(std::string_view bytes, const std::string& key, const ConfigRecord& value);

}  // namespace kd
