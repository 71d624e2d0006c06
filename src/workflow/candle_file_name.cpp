/*
 * Builds the CSV file's name from the typed parameters and a given time. Each typed part goes
 * through check_name_part first, so a bad one throws before the time is converted or any text is
 * joined.
 */
#include "workflow/candle_file_name.h"

#include <stdexcept>
#include <string_view>

#include "shell/texts.h"
#include "workflow/instrument_id.h"

namespace kd {

namespace {

bool is_control(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20; as
  // unsigned it is 195 and passes.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Refuses `text` (a typed part of a file name) when it holds a slash, a
// backslash or a control character; the message quotes the text itself.
void check_name_part(std::string_view text) {
  const char* problem = nullptr;
  for (const char c : text) {
    if (c == '/' || c == '\\') {
      problem = "name_has_slash";
      break;
    }
    if (is_control(c)) {
      problem = "name_has_control";
      break;
    }
  }
  if (problem == nullptr) return;
  std::string shown;
  // Control characters are shown as '?', so a tab between a and b is quoted as "a?b".
  for (const char c : text) shown += is_control(c) ? '?' : c;
  throw std::runtime_error(fill(tr(problem), "\"" + shown + "\""));
}

}  // namespace

void check_file_name_parts(const RunParameters& parameters) {
  check_name_part(parameters.id);
  check_name_part(parameters.suffix);
  check_name_part(parameters.bar);
  check_name_part(parameters.limit);
}

std::string candle_file_name(const RunParameters& parameters, std::time_t now) {
  check_file_name_parts(parameters);
  std::tm local{};
  char stamp[32] = "";
  // strftime returns 0 when the text does not fit in `stamp`.
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 0) {
    throw std::runtime_error(tr("current_time_not_local"));
  }
  return instrument_id(parameters.id, parameters.suffix) + "_" + parameters.bar + "_" +
         parameters.limit + tr("data_lines") + "_" + stamp + ".csv";
}

}  // namespace kd
