/*
 * Picks the tag of a streamed piece and builds the name and text of the saved report. The
 * functions keep no state; the labels come from tr(), so name and text follow the interface
 * language.
 */
#include "workflow/result_report.h"

#include "shell/strings.h"
#include "shell/texts.h"
#include "workflow/local_time_text.h"

namespace kd {

std::string_view stream_tag(std::string_view piece) {
  auto has = [piece](std::string_view word) { return piece.find(word) != std::string_view::npos; };
  // Tested first, so a piece with both "风险" and "!!!" is a "warning".
  if (has("警告") || has("风险")) return "warning";
  if (has("!!!") || has("重大")) return "alert";
  return "data";
}

std::string base_name(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string report_file_name(std::string_view data_file) {
  const std::string replacement = concat({"_", tr("ai_analysis_result"), ".txt"});
  std::string name;
  for (std::size_t at = 0;;) {
    std::size_t found = data_file.find(".csv", at);
    if (found == std::string_view::npos) {
      name.append(data_file.substr(at));
      return name;
    }
    name.append(data_file.substr(at, found - at));
    name += replacement;
    // Goes on after the four characters of ".csv", so the inserted text is never searched itself.
    at = found + 4;
  }
}

std::string report_text(std::string_view full_result, std::string_view data_file, std::time_t now,
                        bool complete) {
  // Parentheses matter: braces would make a string of two characters instead of 40 '='.
  const std::string rule(40, '=');
  std::string text;
  text += "=== " + tr("ai_analysis_data") + " ===\n";
  // local_time_text() takes milliseconds, hence the 1000; it throws when the time cannot be shown.
  text +=
      tr("generate_time") + ": " + local_time_text(static_cast<std::int64_t>(now) * 1000) + "\n";
  text += tr("data_file") + ": " + base_name(data_file) + "\n";
  text += rule + "\n\n";
  text += full_result;
  text +=
      "\n\n" + rule + "\n" + tr(complete ? "data_receive_complete" : "report_incomplete") + "\n";
  return text;
}

}  // namespace kd
