/*
 * Joins the column titles in the current language into one line, quoting a title whose translation
 * holds a comma.
 */
#include "workflow/csv_header.h"

#include "shell/texts.h"
#include "workflow/csv_field.h"

namespace kd {

std::string csv_header_row() {
  std::string row;
  bool first = true;
  for (const char* key : {"time", "open", "high", "low", "close", "volume", "amount"}) {
    if (!first) row += ',';
    first = false;
    append_csv_field(row, tr(key));
  }
  row += "\r\n";
  return row;
}

}  // namespace kd
