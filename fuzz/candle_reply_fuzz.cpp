// Fuzzes the candle service's reply on its way to CSV text: the reply is
// read, every row's time is taken, every row is written as a CSV line, and
// the order of the first and last rows is decided, as a download does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "workflow/candle_csv.h"

FUZZ_IN_UTC()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  kd::CandleRows rows;
  try {
    rows = kd::parse_candle_reply(body);
  } catch (const std::runtime_error&) {
    return 0;  // a refused reply; anything else thrown escapes and is a finding
  }

  // The reason shown to the user is cut short ("…" is three bytes).
  FUZZ_CHECK(rows.message().size() <= 300 + 3, "the reason is cut to 300 bytes");

  std::string csv;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    bool has_time = false;
    std::int64_t time = 0;
    try {
      time = rows.time_ms(row);
      has_time = true;
    } catch (const std::runtime_error&) {
    }
    const std::size_t before = csv.size();
    try {
      rows.append_csv_row(csv, row);
    } catch (const std::runtime_error&) {
      FUZZ_CHECK(csv.size() == before, "a refused row must add nothing");
      continue;
    }
    FUZZ_CHECK(has_time, "a written row has a time");
    const std::string line = csv.substr(before);
    FUZZ_CHECK(line.ends_with("\r\n"), "a line ends in CRLF");
    FUZZ_CHECK(line.starts_with(kd::local_time_text(time) + ","), "a line starts with its time");
  }

  if (!rows.empty()) {
    try {
      const std::int64_t first = rows.time_ms(0);
      const std::int64_t last = rows.time_ms(rows.size() - 1);
      FUZZ_CHECK(kd::is_oldest_first(first, last) == (first < last), "the order follows the times");
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
