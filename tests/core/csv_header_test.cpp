#include <gtest/gtest.h>

#include "shell/texts.h"
#include "workflow/csv_header.h"

namespace kd {
namespace {

// Runs in Chinese unless it says otherwise.
class CsvHeaderTest : public ::testing::Test {
 protected:
  void TearDown() override { CURRENT_LANG.set("zh"); }
};

TEST_F(CsvHeaderTest, HeaderRowFollowsTheLanguage) {
  EXPECT_EQ(csv_header_row(), "时间,开盘,最高,最低,收盘,成交量,成交额\r\n");
  CURRENT_LANG.set("en");
  EXPECT_EQ(csv_header_row(), "Time,Open,High,Low,Close,Volume,Amount\r\n");
}

}  // namespace
}  // namespace kd
