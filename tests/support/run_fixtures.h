// What the tests of download runs share: a progress sink that records every
// report, and a candle reply of good candles.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "workflow/progress.h"

namespace kd::test {

// One progress report, as the sink received it.
struct Report {
  std::string status;
  std::string detail;
  int percent;
  bool operator==(const Report&) const = default;
};

// Shows a report in a failed expectation, its texts cut to 200 bytes (a
// fault test's message may quote megabytes when it is wrong).
void PrintTo(const Report& report, std::ostream* out);

// Records every report. With `refuse_at` set, the report of that percentage
// throws after it was recorded, as a closed progress window does.
class RecordingSink : public ProgressSink {
 public:
  void update(const std::string& status, const std::string& detail, int percent) override;

  std::vector<Report> reports;
  std::optional<int> refuse_at;
};

// A candle service's reply with `n` good candles a minute apart from
// 2024-01-01 00:00 UTC, newest first, every entry a text.
std::string candle_reply(int n);

}  // namespace kd::test
