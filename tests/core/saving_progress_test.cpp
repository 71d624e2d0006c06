/*
 * Checks saving_percent by walking row indexes from zero, collecting the reports it gives and
 * comparing their rows, number and range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "workflow/saving_progress.h"

namespace kd {
namespace {

TEST(SavingProgressTest, SavingProgressComesEveryTenthRowBelowNinety) {
  std::vector<std::pair<std::size_t, int>> reports;
  for (std::size_t i = 0; i < 25; ++i) {
    // An empty result means no report for that row; i + 1 stores the row counted from one.
    if (const auto percent = saving_percent(i, 25)) reports.emplace_back(i + 1, *percent);
  }
  EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, int>>{{1, 70}, {11, 78}, {21, 86}}));

  for (const std::size_t n : {1u, 9u, 10u, 11u, 99u, 100u, 101u, 100000u}) {
    std::vector<int> percents;
    for (std::size_t i = 0; i < n; ++i) {
      if (const auto percent = saving_percent(i, n)) percents.push_back(*percent);
    }
    // Rounds up, as index 0 always reports: 11 rows give two reports, at indexes 0 and 10.
    ASSERT_EQ(percents.size(), (n + 9) / 10) << n;
    EXPECT_EQ(percents.front(), 70) << n;
    EXPECT_LE(percents.back(), 89) << n;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << n;
  }
  EXPECT_EQ(saving_percent(90, 100), 88);
}

}  // namespace
}  // namespace kd
