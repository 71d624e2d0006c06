// The writing of a run's candle rows into its CSV file.
#pragma once

#include <string>

#include "workflow/candle_rows.h"
#include "workflow/views.h"

namespace kd {

// The first of `name`, numbered_name(name, 2), ... that no file holds yet.
std::string free_name(const std::string& name);

// Writes the header and every row, newest first, reporting the progress
// after every tenth row. Returns the name the file got: `name`, or a
// numbered one when another run took `name` meanwhile.
std::string write_candle_file(const std::string& name, const CandleRows& rows, bool reverse,
                              ProgressView& progress);

}  // namespace kd
