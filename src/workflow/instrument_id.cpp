/*
 * Joins the id, its ASCII letters raised without regard to the locale, and the suffix, kept as
 * given.
 */
#include "workflow/instrument_id.h"

namespace kd {

std::string instrument_id(std::string_view id, std::string_view suffix) {
  std::string out;
  out.reserve(id.size() + 1 + suffix.size());
  for (const char c : id) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  out += '-';
  out += suffix;
  return out;
}

}  // namespace kd
