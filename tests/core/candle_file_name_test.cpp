/*
 * Checks how the name of a candle file is built from the run's texts and the local time, and which
 * texts are refused before they can become part of a path. The fixture pins the time zone and puts
 * the language back, because both are shared state on which the expected names depend. The two
 * functions are tied together: a text that check_file_name_parts refuses must make
 * candle_file_name fail with the same message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "shell/texts.h"
#include "support/failure_of.h"
#include "support/scoped_time_zone.h"
#include "workflow/candle_file_name.h"

namespace kd {
namespace {

using test::failure_of;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// Every test runs in UTC and in Chinese unless it says otherwise.
class CandleFileNameTest : public ::testing::Test {
 protected:
  void TearDown() override { CURRENT_LANG.set("zh"); }
  test::ScopedTimeZone utc_{"UTC0"};
};

TEST_F(CandleFileNameTest, FileNameIsMadeOfTheRunAndTheLocalTime) {
  const std::time_t moment = 1704164645;  // 2024-01-02 03:04:05 UTC
  const RunParameters swap{"btc", "USDT-SWAP", "1H", "200", false};
  EXPECT_EQ(candle_file_name(swap, moment), "BTC-USDT-SWAP_1H_200条_20240102030405.csv");
  EXPECT_EQ(candle_file_name({"eTh币", "USDT", "15m", "abc", true}, moment),
            "ETH币-USDT_15m_abc条_20240102030405.csv");
  CURRENT_LANG.set("en");
  EXPECT_EQ(candle_file_name(swap, moment), "BTC-USDT-SWAP_1H_200items_20240102030405.csv");
  // POSIX zone strings count westward, so CST-8 is eight hours ahead of UTC and 03:04:05 becomes
  // 11:04:05.
  const test::ScopedTimeZone beijing("CST-8");
  EXPECT_EQ(candle_file_name(swap, moment), "BTC-USDT-SWAP_1H_200items_20240102110405.csv");
}

TEST_F(CandleFileNameTest, TypedTextsThatCouldLeaveTheFolderAreRefused) {
  const std::vector<std::string RunParameters::*> fields = {
      &RunParameters::id, &RunParameters::suffix, &RunParameters::bar, &RunParameters::limit};
  for (const auto field : fields) {
    // The NUL needs the length constructor, since a plain literal would end at it and give an
    // empty text.
    for (const std::string& bad : std::vector<std::string>{"/", "\\", "\n", "\r", "\t",
                                                           std::string(1, '\0'), "\x1f", "\x7f"}) {
      RunParameters parameters{"btc", "USDT", "1H", "200", false};
      parameters.*field = "a" + bad + "b";
      const std::string message = failure_of([&] { check_file_name_parts(parameters); });
      EXPECT_THAT(message, AnyOf(HasSubstr(fill(tr("name_has_slash"), "")),
                                 HasSubstr(fill(tr("name_has_control"), ""))))
          << parameters.*field;
      EXPECT_EQ(failure_of([&] { candle_file_name(parameters, 0); }), message);
    }
    // Without a separator, two dots are just part of a name. The Chinese bytes lie above 0x7f and
    // must not count as control characters, even where char is signed.
    for (const std::string good : {"1 H", "比特", "..", "a.b", "a-b_c", ""}) {
      RunParameters parameters{"btc", "USDT", "1H", "200", false};
      parameters.*field = good;
      EXPECT_NO_THROW(check_file_name_parts(parameters)) << good;
    }
  }
  EXPECT_THAT(failure_of([] {
                check_file_name_parts({"btc", "USDT", "1/H", "200", false});
              }),
              HasSubstr(fill(tr("name_has_slash"), "\"1/H\"")));
}

}  // namespace
}  // namespace kd
