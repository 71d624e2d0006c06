// One field of a CSV line, quoted only where it must be.
#pragma once

#include <string>
#include <string_view>

namespace kd {

// Appends `field` to `out`, in double quotes (with its own double quotes
// doubled) when it holds a comma, a double quote, CR or LF; as it is
// otherwise.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace kd
