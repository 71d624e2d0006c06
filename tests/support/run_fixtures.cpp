/*
 * Records progress reports for later comparison and builds candle replies as JSON text.
 */
#include "support/run_fixtures.h"

#include <sstream>
#include <stdexcept>

namespace kd::test {

void PrintTo(const Report& report, std::ostream* out) {
  *out << "(" << report.status.substr(0, 200) << ", " << report.detail.substr(0, 200) << ", "
       << report.percent << ")";
}

void RecordingSink::update(const std::string& status, const std::string& detail, int percent) {
  reports.push_back({status, detail, percent});
  if (refuse_at && percent == *refuse_at) throw std::runtime_error("the progress window is gone");
}

std::string candle_reply(int n) {
  std::ostringstream out;
  out << R"({"code": "0", "data": [)";
  for (int i = 0; i < n; ++i) {
    // Times fall as i grows: with n = 3 they are 1704067320000, 1704067260000 and 1704067200000.
    // With n = 0 the data array is empty.
    out << (i ? ", " : "") << R"([")" << 1704067200000LL + (n - 1 - i) * 60000LL
        << R"(", "1", "2", "0.5", "1.5", "10", "10", "15", "1"])";
  }
  out << "]}";
  return out.str();
}

}  // namespace kd::test
