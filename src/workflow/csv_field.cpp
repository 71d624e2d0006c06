#include "workflow/csv_field.h"

#include <algorithm>

namespace kd {

void append_csv_field(std::string& out, std::string_view field) {
  // A plain loop: find_first_of looks each character up in the set with a
  // call of its own, which a million candles' fields feel.
  const bool plain = std::none_of(field.begin(), field.end(), [](char c) {
    return c == ',' || c == '"' || c == '\r' || c == '\n';
  });
  if (plain) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace kd
