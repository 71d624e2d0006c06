// Fuzzes the chart's reading of a candle CSV file and the label texts it
// draws from what it read: the file is parsed, every candle's time is
// written as the crosshair shows it and read back, and the price axis, the
// price labels and the volume labels are made for the candles' range. The
// first eight bytes, as a number of milliseconds, also go through the CSV
// writer's local time, which the reader must read back.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "chart/chart_time.h"
#include "chart/price_axis.h"
#include "fuzz_check.h"
#include "market/candle_file.h"
#include "workflow/local_time_text.h"

namespace {

// A label as fixed_text writes it: an optional minus sign, digits, and
// exactly `decimals` digits after a point when there are any.
bool is_fixed_label(const std::string& text, int decimals) {
  std::string_view rest = text;
  if (rest.starts_with('-')) rest.remove_prefix(1);
  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return !whole.empty() && digits(whole) && digits(fraction) &&
         fraction.size() == static_cast<std::size_t>(std::max(decimals, 0)) &&
         (decimals > 0) == (point != std::string_view::npos);
}

}  // namespace

FUZZ_IN_UTC()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (size >= 8) {
    std::int64_t ms = 0;
    std::memcpy(&ms, data, sizeof ms);
    std::string written;
    try {
      written = kd::local_time_text(ms);
    } catch (const std::runtime_error&) {
      // a time the C library cannot convert; the writer refuses it
    }
    if (!written.empty()) {
      std::int64_t time = 0;
      FUZZ_CHECK(kd::market::parse_local_time(written, time), "the reader reads what was written");
      FUZZ_CHECK(time == ms / 1000 - (ms % 1000 < 0 ? 1 : 0), "and as the same second");
    }
  }

  std::vector<kd::market::Candle> candles;
  try {
    candles = kd::market::parse_candle_csv(bytes);
  } catch (const kd::market::CandleFileError& error) {
    FUZZ_CHECK(std::strlen(error.what()) > 0, "a refusal says why");
    return 0;  // anything else thrown escapes and is a finding
  }
  FUZZ_CHECK(!candles.empty(), "a file that reads has candles");

  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  double most_volume = 0;
  for (std::size_t i = 0; i < candles.size(); ++i) {
    const kd::market::Candle& c = candles[i];
    for (const double value : {c.open, c.high, c.low, c.close, c.volume}) {
      FUZZ_CHECK(std::isfinite(value) && std::fabs(value) < 1e100, "values are bounded");
    }
    const std::string time = kd::chart::time_text(c.time);
    std::int64_t back = 0;
    FUZZ_CHECK(kd::market::parse_local_time(time, back) && back == c.time,
               "a candle's time reads back from its text");
    low = std::min({low, c.low, c.open, c.close});
    high = std::max({high, c.high, c.open, c.close});
    most_volume = std::max(most_volume, c.volume);
    const std::string volume = kd::chart::volume_text(c.volume);
    FUZZ_CHECK(!volume.empty() && volume.find('\0') == std::string::npos, "a volume label");
    const std::string shortest = kd::chart::value_text(c.close);
    FUZZ_CHECK(std::strtod(shortest.c_str(), nullptr) == c.close, "the shortest text reads back");
  }

  const kd::chart::AxisTicks ticks = kd::chart::axis_ticks(low, high, 8);
  FUZZ_CHECK(!ticks.values.empty() && ticks.values.size() <= 1001, "an axis has labels");
  for (const double value : ticks.values) {
    const std::string label = kd::chart::fixed_text(value, ticks.decimals);
    FUZZ_CHECK(is_fixed_label(label, ticks.decimals), "a price label is a whole number text");
  }
  FUZZ_CHECK(is_fixed_label(kd::chart::fixed_text(high, ticks.decimals + 2), ticks.decimals + 2),
             "the crosshair's price label is whole");
  FUZZ_CHECK(!kd::chart::volume_text(most_volume).empty(), "the volume axis has its label");
  return 0;
}
