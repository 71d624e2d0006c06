// Fuzzes the reading of "config.json": the strict read of the start-up, the
// lenient read of the settings window, the list of missing keys, and the
// settings window's own file, which must read back as what it was made from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/config_file.h"

namespace {

bool same_values(const kd::ConfigValues& a, const kd::ConfigValues& b) {
  return a.api_key == b.api_key && a.base_url == b.base_url && a.model == b.model &&
         a.system_prompt == b.system_prompt && a.has_system_prompt == b.has_system_prompt;
}

std::string text_or_empty(const kd::ConfigRecord& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::optional<kd::ConfigRecord> record;
  try {
    record = kd::parse_config(bytes, "config.json");
  } catch (const kd::ConfigError&) {
    // Refused input is fine; anything else thrown escapes and is a finding.
  }
  const kd::ConfigValues values = kd::parse_config_values(bytes);

  if (!record) {
    FUZZ_CHECK(same_values(values, kd::ConfigValues{"", "", "", "", true}),
               "a refused file must give four empty texts");
  } else {
    FUZZ_CHECK(record->is_object(), "the strict read must give an object");
    const kd::ConfigValues expected{
        text_or_empty(*record, "API_KEY"), text_or_empty(*record, "BASE_URL"),
        text_or_empty(*record, "MODEL"), text_or_empty(*record, "SYSTEM_PROMPT"),
        record->contains("SYSTEM_PROMPT")};
    FUZZ_CHECK(same_values(values, expected), "the lenient read must agree with the strict one");
    const auto missing = kd::missing_keys(*record);
    FUZZ_CHECK(missing.size() <= 4, "at most the four required keys can be missing");
    for (const std::string& key : missing) {
      const auto it = record->find(key);
      FUZZ_CHECK(it == record->end() || !it->is_string() || it->get<std::string>().empty(),
                 "a non-empty text is never missing");
    }
  }

  // What the settings window would write reads back as the same texts.
  const std::string written = kd::format_config(values);
  kd::ConfigRecord rewritten;
  try {
    rewritten = kd::parse_config(written, "config.json");
  } catch (const kd::ConfigError&) {
    FUZZ_CHECK(false, "the written file must read back");
  }
  kd::ConfigValues with_prompt = values;
  with_prompt.has_system_prompt = true;
  FUZZ_CHECK(same_values(kd::parse_config_values(written), with_prompt),
             "the written file must hold what it was written from");
  for (const std::string& key : kd::missing_keys(rewritten)) {
    FUZZ_CHECK(key != "WINDOW_POS_FILE", "the written file always names the position file");
  }
  return 0;
}
