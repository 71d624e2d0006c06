// Where the chart of a candle file is saved as an image. Pure.
#pragma once

#include <string>

namespace kd::chart {

// The PNG file beside the candle file `data_file`: its folder, its name
// without the extension, "_chart.png" ("run/BTC_1H.csv" gives
// "run/BTC_1H_chart.png"). A name already taken is not replaced: the file
// is written under numbered_name() of this one (shell/files.h).
std::string chart_image_path(const std::string& data_file);

}  // namespace kd::chart
