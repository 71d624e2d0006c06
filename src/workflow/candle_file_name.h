// The name of a run's CSV file, made of what the user typed and the local
// time, and the checks that keep it a plain name in the working folder.
#pragma once

#include <ctime>
#include <string>

#include "workflow/run_parameters.h"

namespace kd {

// Throws std::runtime_error naming the text when one of the typed texts that
// make up the file name (id, suffix, bar, limit) holds '/', '\\' or a control
// character (below 0x20, or 0x7f). This keeps the file in the working folder
// and its name printable, whatever was typed.
void check_file_name_parts(const RunParameters& parameters);

// The CSV file's name: the instrument id, "_", bar, "_", limit, the
// `data_lines` text of the current language, "_", `now` as local time
// "%Y%m%d%H%M%S" and ".csv". Checks the parts first (check_file_name_parts).
std::string candle_file_name(const RunParameters& parameters, std::time_t now);

}  // namespace kd
