// The pure parts of the result window: which colour a streamed piece gets,
// and the report file that Save writes.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kd {

// The terminal tag of a streamed piece, first match wins: "warning" when it
// contains "警告" or "风险", else "alert" when it contains "!!!" or "重大",
// else "data". Only the piece itself is looked at, and the Chinese words
// count whatever the interface language.
std::string_view stream_tag(std::string_view piece);

// The file name without its folders.
std::string base_name(std::string_view path);

// The report's file name: `data_file` with every ".csv" replaced by "_",
// the `ai_analysis_result` text of the current language and ".txt".
std::string report_file_name(std::string_view data_file);

// The report's bytes in the current language, `now` as its generation time:
// the header lines, `full_result` unchanged, and the closing lines, which end
// with the data_receive_complete text for a `complete` answer and with the
// report_incomplete text for one still arriving, failed or stopped.
std::string report_text(std::string_view full_result, std::string_view data_file, std::time_t now,
                        bool complete = true);

}  // namespace kd
