// The forming candle told from a candle file's name: for every interval the
// candle service offers, in time zones east and west of UTC, one with a
// half-hour offset and one across its changes to and from summer time.
#include "market/forming_candle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "support/scoped_language.h"
#include "support/scoped_time_zone.h"
#include "workflow/candle_file_name.h"
#include "workflow/csv_header.h"
#include "workflow/local_time_text.h"

namespace kd {
namespace {

using namespace kd::market;

constexpr std::int64_t MINUTE = 60'000;
constexpr std::int64_t HOUR = 60 * MINUTE;
constexpr std::int64_t DAY = 24 * HOUR;

// "YYYY-MM-DD HH:MM" read as UTC, in milliseconds since the epoch.
std::int64_t utc_ms(const char* text) {
  std::tm date{};
  std::sscanf(text, "%d-%d-%d %d:%d", &date.tm_year, &date.tm_mon, &date.tm_mday, &date.tm_hour,
              &date.tm_min);
  date.tm_year -= 1900;
  date.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&date)) * 1000;
}

// The name a run gives a file of `bar` candles downloaded at `at_ms`.
std::string name_at(const std::string& bar, std::int64_t at_ms) {
  return candle_file_name({"btc", "USDT-SWAP", bar, "200", true},
                          static_cast<std::time_t>(at_ms / 1000));
}

// The POSIX rules of the zones (no zone database needed): UTC, Beijing,
// India (+5:30) and New York, which changes its clocks on 2024-03-10 07:00
// and 2024-11-03 06:00 UTC.
constexpr const char* ZONES[] = {"UTC0", "CST-8", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0"};

TEST(FormingCandle, TheNewestCandleFormsUntilItsIntervalHasPassed) {
  test::ScopedLanguage english("en");
  // The start of a candle as the service aligns it, and its length. The
  // starts lie around New York's change to summer time, so that a candle
  // counted on the local clock would come out an hour off there.
  struct Case {
    const char* bar;
    const char* start;
    std::int64_t length;
  };
  const Case cases[] = {
      {"1m", "2024-03-10 06:59", MINUTE},
      {"3m", "2024-03-10 06:57", 3 * MINUTE},
      {"5m", "2024-03-10 06:55", 5 * MINUTE},
      {"15m", "2024-03-10 06:45", 15 * MINUTE},
      {"30m", "2024-03-10 06:30", 30 * MINUTE},
      {"1H", "2024-03-10 06:00", HOUR},
      {"2H", "2024-03-10 06:00", 2 * HOUR},
      {"4H", "2024-03-10 04:00", 4 * HOUR},
      {"6H", "2024-03-10 06:00", 6 * HOUR},
      {"12H", "2024-03-10 00:00", 12 * HOUR},
      {"1D", "2024-03-10 00:00", DAY},
      {"1W", "2024-03-04 00:00", 7 * DAY},
      {"1M", "2024-02-01 00:00", 29 * DAY},
      {"1M", "2024-03-01 00:00", 31 * DAY},
      {"1M", "2023-12-01 00:00", 31 * DAY},
      {"1M", "2024-04-01 00:00", 30 * DAY},
      {"1D", "2024-11-03 00:00", DAY},
      {"4H", "2024-11-03 04:00", 4 * HOUR},
      {"1H", "2024-11-03 07:00", HOUR},
      // In New York these start at 01:00 of the hour the clock repeats.
      {"2H", "2024-11-03 06:00", 2 * HOUR},
      {"6H", "2024-11-03 06:00", 6 * HOUR},
  };
  for (const char* zone : ZONES) {
    const test::ScopedTimeZone scoped(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.bar + " " + c.start);
      const std::int64_t start = utc_ms(c.start);
      const std::int64_t end = start + c.length;
      EXPECT_EQ(candle_end_ms(*interval_named(c.bar), start), end);
      EXPECT_TRUE(is_forming(name_at(c.bar, start), start));
      EXPECT_TRUE(is_forming(name_at(c.bar, end - 1000), start));
      EXPECT_FALSE(is_forming(name_at(c.bar, end), start));
      EXPECT_FALSE(is_forming(name_at(c.bar, end + DAY), start));

      // The same read from the rows of a file, whose times are local.
      const std::string previous = local_time_text(start - c.length);
      const std::string csv = csv_header_row() + local_time_text(start) + ",2,3,1,2.5,7,0\r\n" +
                              previous + ",1,2,1,2,5,0\r\n";
      const ClosedCandles forming = without_forming(*find_candles(csv), name_at(c.bar, end - 1000));
      ASSERT_TRUE(forming.forming);
      EXPECT_EQ(forming.forming->time, local_time_text(start));
      EXPECT_EQ(forming.forming->candle.close, 2.5);
      ASSERT_EQ(forming.closed.candles.size(), 1u);
      EXPECT_EQ(forming.closed.times, std::vector<std::string>{previous});
      const ClosedCandles closed = without_forming(*find_candles(csv), name_at(c.bar, end));
      EXPECT_FALSE(closed.forming);
      EXPECT_EQ(closed.closed.candles.size(), 2u);
    }
  }
}

TEST(FormingCandle, ANameThatDoesNotSayLeavesEveryCandleClosed) {
  const test::ScopedTimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
  const std::int64_t start = utc_ms("2024-01-01 12:00");
  struct Case {
    const char* name;
    bool says;
  };
  const Case cases[] = {
      {"BTC-USDT-SWAP_1H_200items_20240101071000.csv", true},
      {"BTC-USDT-SWAP_1H_200条_20240101071000.csv", true},
      {"BTC_X-USDT_1H_200Zeilen_20240101071000.csv", true},  // "_" in the typed id
      {"run/BTC-USDT_1H_200items_20240101071000.csv", true},
      {"BTC-USDT_1H_200items_20240101071000_2.csv", true},  // a second file of that second
      {"BTC-USDT_1h_200items_20240101071000.csv", false},   // an interval not offered
      {"BTC-USDT_90m_200items_20240101071000.csv", false},
      {"BTC-USDT_1H_items_20240101071000.csv", false},  // no count
      {"_1H_200items_20240101071000.csv", false},       // no instrument
      {"BTC-USDT_1H_200items_2024010107100.csv", false},
      {"BTC-USDT_1H_200items_20240101071000.txt", false},
      {"BTC-USDT_1H_200items_20241301071000.csv", false},  // month 13
      {"BTC-USDT_1H_200items_20240310023000.csv", false},  // a time the clock skipped
      {"BTC-USDT_1H_200items_20240101071000_copy.csv", false},
      {"candles.csv", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(download_stamp(c.name).has_value(), c.says);
    EXPECT_EQ(is_forming(c.name, start), c.says);
  }
  // In the hour the clock repeats, the earlier reading.
  EXPECT_EQ(download_stamp("BTC-USDT_1H_200items_20241103013000.csv")->at_ms,
            utc_ms("2024-11-03 05:30"));
  EXPECT_EQ(local_time_ms("2024-11-03 01:30:00"), utc_ms("2024-11-03 05:30"));
  EXPECT_EQ(local_time_ms("2024-03-10 02:30:00"), std::nullopt);
  EXPECT_EQ(local_time_ms("2024-01-01"), utc_ms("2024-01-01 05:00"));
  EXPECT_EQ(local_time_ms("2024-01-01 07:10"), utc_ms("2024-01-01 12:10"));
  EXPECT_EQ(local_time_ms("2024-02-30 00:00:00"), std::nullopt);
  EXPECT_EQ(local_time_ms("2024-01-01 24:00:00"), std::nullopt);
}

TEST(FormingCandle, AMessageNamesItsFileAnywhere) {
  const test::ScopedTimeZone utc("UTC0");
  const std::string name = "BTC-USDT-SWAP_4H_200items_20240101135300.csv";
  const std::pair<std::string, std::string> cases[] = {
      {"Please analyze the trend of the following K-line data (" + name + "):\nTime,Open\n", name},
      {"请分析以下K线数据的趋势（" + name + "）：\n", name},
      {"see /home/me/" + name + ", or notes.csv", name},
      {"\"" + name + "\"", name},
      {"notes.csv and " + name, name},
      {"BTC-USDT-SWAP_4H_200items_20240101135300.csvx", ""},
      {"Time,Open,High,Low,Close,Volume,Amount\n2024-01-01 12:00:00,1,2,1,2,5,0\n", ""},
  };
  for (const auto& [text, found] : cases) {
    EXPECT_EQ(find_candle_file_name(text), found) << text;
  }
  EXPECT_TRUE(is_forming(find_candle_file_name(cases[1].first), utc_ms("2024-01-01 12:00")));
}

}  // namespace
}  // namespace kd
