/*
 * Checks that UTC milliseconds are written as local wall-clock time in whole seconds.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "support/scoped_time_zone.h"
#include "workflow/local_time_text.h"

namespace kd {
namespace {

constexpr std::int64_t NEW_YEAR2024_MS = 1704067200000;  // 2024-01-01 00:00:00 UTC

TEST(LocalTimeTextTest, CandleTimesAreShownInTheLocalTimeZone) {
  const test::ScopedTimeZone utc("UTC0");
  EXPECT_EQ(local_time_text(NEW_YEAR2024_MS), "2024-01-01 00:00:00");
  EXPECT_EQ(local_time_text(NEW_YEAR2024_MS + 999), "2024-01-01 00:00:00");
  // Rounds down, not towards zero, which would give 1970.
  EXPECT_EQ(local_time_text(-1), "1969-12-31 23:59:59");
  {
    // POSIX zone offsets count westward, so -8 means eight hours ahead of UTC.
    const test::ScopedTimeZone beijing("CST-8");
    EXPECT_EQ(local_time_text(NEW_YEAR2024_MS), "2024-01-01 08:00:00");
  }
  EXPECT_EQ(local_time_text(NEW_YEAR2024_MS), "2024-01-01 00:00:00");
}

}  // namespace
}  // namespace kd
