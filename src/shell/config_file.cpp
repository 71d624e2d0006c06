/*
 * Reads, checks and writes the JSON configuration. Text becomes a record through parse_config,
 * which refuses bad input with a ConfigError; the two functions that return ConfigValues from text
 * turn such a failure into empty values, the others let it through. Saving has two forms:
 * format_config writes a whole new text from the values it is given, while with_member changes one
 * member inside the existing bytes and keeps the rest as written.
 */
#include "shell/config_file.h"

#include "shell/files.h"
#include "shell/texts.h"

namespace kd {

namespace {

// Tells whether a value counts as not filled in: null, "", false, 0, [] and {} do, while a string
// of one blank does not.
bool is_empty_or_false(const ConfigRecord& value) {
  switch (value.type()) {
    case ConfigRecord::value_t::null:
      return true;
    case ConfigRecord::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case ConfigRecord::value_t::boolean:
      return !value.get<bool>();
    case ConfigRecord::value_t::number_integer:
    case ConfigRecord::value_t::number_unsigned:
    case ConfigRecord::value_t::number_float:
      return value.get<double>() == 0.0;
    case ConfigRecord::value_t::array:
    case ConfigRecord::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

// A member of another type reads as "" just like an absent one, so "MODEL": 5 gives an empty
// model.
std::string text_member(const ConfigRecord& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

ConfigValues values_of(const ConfigRecord& record) {
  ConfigValues values;
  values.api_key = text_member(record, "API_KEY");
  values.base_url = text_member(record, "BASE_URL");
  values.model = text_member(record, "MODEL");
  values.system_prompt = text_member(record, "SYSTEM_PROMPT");
  // Tells an absent prompt from an empty one: "SYSTEM_PROMPT": null gives an empty text but sets
  // this flag.
  values.has_system_prompt = record.contains("SYSTEM_PROMPT");
  const auto digest = record.find("SEND_DIGEST");
  // Only a JSON true turns this on; 1 or "true" leaves it off.
  values.send_digest = digest != record.end() && digest->is_boolean() && digest->get<bool>();
  if (const auto chart = record.find(CHART_KEY); chart != record.end()) values.chart = *chart;
  return values;
}

}  // namespace

ConfigRecord read_config(const std::string& path) {
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const FileError& e) {
    throw ConfigError(e.what());
  }
  return parse_config(bytes, path);
}

// Counts open brackets in one pass without recursion. With a limit of 2, "[[1]]" passes and "[[["
// is refused at its third bracket. Brackets inside strings do not count, which is why quotes and
// escapes are tracked.
bool nested_deeper_than(std::string_view bytes, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The guard on closing brackets below keeps a stray one from wrapping the unsigned depth;
      // malformed text is left for the parser to report.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

ConfigRecord parse_config(std::string_view bytes, const std::string& name) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // Comes before the parser, so that a text nested too deeply is refused before a tree is built
  // from it.
  if (nested_deeper_than(bytes, MAX_FILE_NESTING)) {
    throw ConfigError(fill(tr("not_valid_json"), name) + ": " +
                      fill(tr("json_nests_deeper"), std::to_string(MAX_FILE_NESTING)));
  }
  try {
    ConfigRecord record = ConfigRecord::parse(bytes);
    if (!record.is_object()) throw ConfigError(fill(tr("not_json_object"), name));
    return record;
  } catch (const ConfigRecord::exception& e) {
    // nlohmann reports invalid UTF-8 inside strings as a parse error too, and
    // a number beyond the range of a double (1e400) as out of range.
    throw ConfigError(fill(tr("not_valid_json"), name) + ": " + e.what());
  }
}

// The result follows the order of this list, and a key whose value is empty is reported like an
// absent one.
std::vector<std::string> missing_keys(const ConfigRecord& record) {
  std::vector<std::string> missing;
  for (const char* key : {"API_KEY", "BASE_URL", "MODEL", "WINDOW_POS_FILE"}) {
    auto it = record.find(key);
    if (it == record.end() || is_empty_or_false(*it)) missing.emplace_back(key);
  }
  return missing;
}

// A file that cannot be read or parsed gives empty texts instead of an exception; a caller that
// needs the reason uses read_config.
ConfigValues load_config_values(const std::string& path) {
  try {
    return values_of(read_config(path));
  } catch (const std::exception&) {
    return ConfigValues{"", "", "", "", true};
  }
}

ConfigValues parse_config_values(std::string_view bytes) {
  try {
    return values_of(parse_config(bytes));
  } catch (const std::exception&) {
    return ConfigValues{"", "", "", "", true};
  }
}

namespace {

// Reading a JSON text that parse_config has accepted, by byte offsets.
struct JsonScanner {
  std::string_view text;
  std::size_t at = 0;

  void skip_blanks() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
      ++at;
    }
  }
  // Moves past the string that starts at `at`.
  void skip_string() {
    // Steps over the opening quote first. A backslash takes the next byte with it, so the quote in
    // "a\"b" does not end the string.
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\') {
        ++at;
      } else if (text[at] == '"') {
        ++at;
        return;
      }
    }
  }
  // Moves past the value that starts at `at`.
  void skip_value() {
    if (at >= text.size()) return;
    if (text[at] == '"') return skip_string();
    if (text[at] == '{' || text[at] == '[') {
      // Both kinds of bracket share one count, which is enough because the parser has already
      // matched them. For {"a":[1]} it goes 1, 2, 1, 0. Strings are jumped over whole, so a brace
      // inside one is not counted.
      std::size_t depth = 0;
      while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
          skip_string();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) {
          ++at;
          return;
        }
        ++at;
      }
      return;
    }
    // A number, true, false or null has no closing mark of its own, so it ends at a comma, a
    // closing bracket or a blank.
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
           text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r') {
      ++at;
    }
  }
};

}  // namespace

// Adding B with value 2 to {"A":1} puts a comma, a line break, four blanks and "B": 2 right after
// the 1; the bytes around it keep their layout.
std::string with_member(std::string_view bytes, const std::string& key, const ConfigRecord& value) {
  parse_config(bytes);  // throws for what is no configuration file
  const std::string written = value.dump(-1, ' ', false, ConfigRecord::error_handler_t::replace);
  JsonScanner s{bytes};
  // The offsets are used to cut the original bytes, so the byte order mark that parse_config drops
  // has to be counted here.
  if (bytes.starts_with("\xEF\xBB\xBF")) s.at = 3;
  s.skip_blanks();
  ++s.at;  // the object's '{'
  std::size_t value_begin = 0, value_end = 0, last_end = 0;
  bool found = false, any = false;
  for (;;) {
    s.skip_blanks();
    if (s.at >= bytes.size() || bytes[s.at] != '"') break;
    const std::size_t key_begin = s.at;
    s.skip_string();
    const std::string name =
        ConfigRecord::parse(bytes.substr(key_begin, s.at - key_begin)).get<std::string>();
    s.skip_blanks();
    ++s.at;  // ':'
    s.skip_blanks();
    const std::size_t begin = s.at;
    s.skip_value();
    any = true;
    last_end = s.at;
    // The loop goes on after a match: where a key occurs twice, the last one is replaced, which is
    // also the one the parser keeps.
    if (name == key) {
      found = true;
      value_begin = begin;
      value_end = s.at;
    }
    s.skip_blanks();
    if (s.at < bytes.size() && bytes[s.at] == ',') ++s.at;
  }
  std::string out(bytes);
  if (found) return out.replace(value_begin, value_end - value_begin, written);
  const std::string member = "\n    " + ConfigRecord(key).dump() + ": " + written;
  if (any) return out.insert(last_end, "," + member);
  // An empty object: the member goes between its braces.
  const std::size_t close = out.rfind('}');
  return out.insert(close, member + "\n");
}

// Builds the text from the values alone, so a member that ConfigValues does not carry is not in
// the result.
std::string format_config(const ConfigValues& values) {
  ConfigRecord record = ConfigRecord::object();
  record["API_KEY"] = values.api_key;
  record["BASE_URL"] = values.base_url;
  record["MODEL"] = values.model;
  record["SYSTEM_PROMPT"] = values.system_prompt;
  // values_of does not read this member, so the default is written each time; missing_keys would
  // report the file without it.
  record["WINDOW_POS_FILE"] = DEFAULT_WINDOW_POS_FILE;
  // Written only while on, so that the file of someone who never turns it
  // on keeps its five members.
  if (values.send_digest) record["SEND_DIGEST"] = true;
  // The chart writes its member itself; a save here keeps it.
  if (!values.chart.is_null()) record[CHART_KEY] = values.chart;
  // Texts that came from the toolkit are valid UTF-8; replace anything else
  // rather than fail the save.
  return record.dump(4, ' ', false, ConfigRecord::error_handler_t::replace);
}

}  // namespace kd
