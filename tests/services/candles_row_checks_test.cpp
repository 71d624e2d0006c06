// The checks of the exchanges' candle rows: the pure checks of numbers and
// of what a page may record, then every fault through the fake exchange on
// the loopback, walked with the store: what is sent, what is stored, and
// what comes once the exchange is mended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>

#include "candles/binance_exchange.h"
#include "candles/candle_paging.h"
#include "candles/okx_exchange.h"
#include "candles/row_checks.h"
#include "candles/sqlite_store.h"
#include "candles/upstream_fetch.h"
#include "services/loopback_walk.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"

namespace kd::candles {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

using test::FORMING_START;
using test::HOUR;
using test::LoopbackWalk;
using test::NOW;

TEST(RowChecks, PricesAndVolumesArePlainDecimalsComparedByTheirExactValues) {
  for (const char* sound : {"0", "37000.1", "0.00000001", "007.50", "12345678901234567890.5"}) {
    EXPECT_TRUE(is_plain_decimal(sound)) << sound;
  }
  for (const char* unsound :
       {"", "NaN", "nan", "Infinity", "-5", "+5", "1e5", "1E-3", "abc", ".5", "5.", "1.2.3", " 1",
        "1 ", "0x10", "1,5", "12345678901234567890123456789012345678901"}) {
    EXPECT_FALSE(is_plain_decimal(unsound)) << unsound;
  }
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const std::vector<Case> cases = {
      {"1", "1.0", 0},          {"007.50", "7.5", 0}, {"9.99", "10", -1},
      {"36990", "37000.1", -1}, {"0.10", "0.09", 1},  {"100000000000000000001", "1e20", 1},
      {"0", "0.00000001", -1},
  };
  for (const Case& c : cases) {
    if (std::string_view(c.b) == "1e20") {
      EXPECT_EQ(compare_decimals(c.a, "100000000000000000000"), c.order);
      continue;
    }
    EXPECT_EQ(compare_decimals(c.a, c.b), c.order) << c.a << " " << c.b;
    EXPECT_EQ(compare_decimals(c.b, c.a), -c.order) << c.a << " " << c.b;
  }
}

// A sound reply row at `start`, or with `open` as given.
PageRow page_row(std::int64_t start, bool closed = true, const std::string& open = "10") {
  PageRow row;
  row.start_ms = start;
  row.closed = closed;
  row.json = "[" + std::to_string(start) + ",\"" + open + R"(","12","9","11","1","1","11",")" +
             (closed ? "1" : "0") + "\"]";
  return row;
}

TEST(RowChecks, APageRecordsOnlyWhatItVouchesFor) {
  const Interval& hour = *find_interval("1H");
  const std::int64_t before = FORMING_START - 10 * HOUR;
  const PageAsk older{&hour, before, 3, NOW};
  struct Case {
    std::string name;
    std::vector<PageRow> rows;
    PageAsk ask;
    std::vector<std::int64_t> kept;
    std::size_t left_out;
    std::optional<std::int64_t> record_below;
  };
  PageRow unknown_time;
  unknown_time.start_ms = -1;
  unknown_time.fault = "a time that is not a whole number";
  const std::vector<Case> cases = {
      {"sound",
       {page_row(before - HOUR), page_row(before - 2 * HOUR), page_row(before - 3 * HOUR)},
       older,
       {before - HOUR, before - 2 * HOUR, before - 3 * HOUR},
       0,
       std::nullopt},
      // Rows outside the range asked leave no hole in it.
      {"outside the range",
       {page_row(before), page_row(before - HOUR), page_row(before - 2 * HOUR)},
       older,
       {before - HOUR, before - 2 * HOUR},
       1,
       std::nullopt},
      {"below a range bounded on both sides",
       {page_row(before - HOUR), page_row(before - 2 * HOUR), page_row(before - 3 * HOUR)},
       PageAsk{&hour, before, 2, NOW, before - 2 * HOUR},
       {before - HOUR, before - 2 * HOUR},
       1,
       std::nullopt},
      {"a bad row inside",
       {page_row(before - HOUR), page_row(before - 2 * HOUR, true, "NaN"),
        page_row(before - 3 * HOUR)},
       older,
       {before - HOUR, before - 3 * HOUR},
       1,
       before - 2 * HOUR},
      // Below the oldest sound row of a full page, outside what it records.
      {"a bad row below a full page",
       {page_row(before - HOUR), page_row(before - 2 * HOUR),
        page_row(before - 3 * HOUR, true, "-1")},
       PageAsk{&hour, before, 2, NOW},
       {before - HOUR, before - 2 * HOUR},
       1,
       std::nullopt},
      {"a time unknown",
       {page_row(before - HOUR), unknown_time},
       older,
       {before - HOUR},
       1,
       HISTORY_START},
      {"older than asked",
       {page_row(before - 5 * HOUR), page_row(before - 6 * HOUR), page_row(before - 7 * HOUR)},
       older,
       {before - 5 * HOUR, before - 6 * HOUR, before - 7 * HOUR},
       0,
       before - 5 * HOUR + 1},
      {"one row per time",
       {page_row(before - HOUR), page_row(before - HOUR), page_row(before - 2 * HOUR)},
       older,
       {before - HOUR, before - 2 * HOUR},
       1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckedPage page = check_page(c.rows, c.ask);
    std::vector<std::int64_t> kept;
    for (const PageRow& row : page.rows) kept.push_back(row.start_ms);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(page.received, c.rows.size());
    EXPECT_EQ(page.left_out, c.left_out);
    EXPECT_EQ(page.record_below, c.record_below);
  }

  // On the newest page the newest row is the exchange's forming candle, and
  // nothing newer than a forming candle is closed.
  const CheckedPage newest =
      check_page({page_row(FORMING_START - HOUR), page_row(FORMING_START - 2 * HOUR, false),
                  page_row(FORMING_START - 3 * HOUR)},
                 PageAsk{&hour, std::nullopt, 3, NOW});
  ASSERT_EQ(newest.rows.size(), 3u);
  EXPECT_FALSE(newest.rows[0].closed);
  EXPECT_FALSE(newest.rows[1].closed);
  EXPECT_TRUE(newest.rows[2].closed);
  EXPECT_EQ(json::parse(newest.rows[0].json)[8], "0");
  EXPECT_EQ(json::parse(newest.rows[2].json)[8], "1");
}

TEST(RowChecks, UnsoundRowsAreLeftOutCountedNamedAndNeverStored) {
  const auto history = test::fake_history(FORMING_START, HOUR, 50);
  constexpr std::size_t BAD = 40;  // the candle a case spoils, nine hours old
  const std::int64_t bad_start = history[BAD].start_ms;
  struct Case {
    const Exchange* exchange;
    std::string name;
    std::function<void(std::vector<test::FakeCandle>&)> spoil;
    std::string reason;
    bool replaces = true;  // the spoilt row stands for a real candle
  };
  using History = std::vector<test::FakeCandle>;
  const std::string not_decimal = "a price or volume that is not a plain decimal number";
  const std::string out_of_order = "a low above the open or the close, or a high below them";
  const std::vector<Case> cases = {
      {&okx_exchange(), "NaN", [](History& h) { h[BAD].open = "NaN"; }, not_decimal},
      {&okx_exchange(), "negative", [](History& h) { h[BAD].low = "-5"; }, not_decimal},
      {&okx_exchange(), "not a number", [](History& h) { h[BAD].close = "abc"; }, not_decimal},
      {&okx_exchange(), "an object",
       [](History& h) {
         h[BAD].raw = {{2, R"({"p":"1"})"}};
       },
       not_decimal},
      {&okx_exchange(), "an exponent", [](History& h) { h[BAD].volume = "1e5"; }, not_decimal},
      {&okx_exchange(), "high below low", [](History& h) { h[BAD].high = "1.00"; }, out_of_order},
      {&okx_exchange(), "a time past 2^63",
       [](History& h) {
         h[BAD].raw = {{0, R"("18446744073709551615")"}};
       },
       "a time that is not a whole number"},
      {&okx_exchange(), "off the grid", [](History& h) { h[BAD].start_ms += 60'000; },
       "a time off the interval's grid"},
      {&okx_exchange(), "from the future",
       [](History& h) {
         h.push_back(test::fake_history(FORMING_START + 5 * HOUR, HOUR, 1, false)[0]);
       },
       "a time later than the forming candle", false},
      {&okx_exchange(), "twice", [](History& h) { h.push_back(h[BAD]); }, "a time sent twice",
       false},
      {&binance_exchange(), "a time of 2^64 - 1",
       [](History& h) {
         h[BAD].raw = {{0, "18446744073709551615"}};
       },
       "a time that is not a whole number"},
      {&binance_exchange(), "a float time",
       [](History& h) {
         h[BAD].raw = {{0, "1.7e12"}};
       },
       "a time that is not a whole number"},
      {&binance_exchange(), "Infinity", [](History& h) { h[BAD].open = "Infinity"; }, not_decimal},
      {&binance_exchange(), "open above high", [](History& h) { h[BAD].open = "99999"; },
       out_of_order},
      {&binance_exchange(), "off the grid", [](History& h) { h[BAD].start_ms -= 1; },
       "a time off the interval's grid"},
      {&binance_exchange(), "twice", [](History& h) { h.push_back(h[BAD]); }, "a time sent twice",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange->name()) + ": " + c.name);
    History spoilt = history;
    c.spoil(spoilt);
    LoopbackWalk rig(*c.exchange, spoilt);
    const LoopbackWalk::Walked first = rig.walk(50);
    EXPECT_EQ(first.result.code, "0");
    EXPECT_THAT(first.result.msg, HasSubstr("1 row left out as unsound (the first: " + c.reason));
    std::vector<std::int64_t> expected = test::starts_of(history);
    if (c.replaces) std::erase(expected, bad_start);
    EXPECT_EQ(first.starts, expected);
    EXPECT_EQ(std::set<std::int64_t>(first.starts.begin(), first.starts.end()).size(),
              first.starts.size());
    const std::vector<std::int64_t> stored = rig.stored();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), bad_start), c.replaces ? 0 : 1);

    // Once the exchange is mended, the candle comes, closed and sound: the
    // store recorded no gap where the bad row was.
    rig.fake.set_history(history);
    rig.clock.set(NOW + 10'000);
    const LoopbackWalk::Walked mended = rig.walk(50);
    EXPECT_EQ(mended.result.msg, "");
    EXPECT_EQ(mended.starts, test::starts_of(history));
    const auto at = std::find(mended.starts.begin(), mended.starts.end(), bad_start);
    ASSERT_NE(at, mended.starts.end());
    const json& row = mended.rows[static_cast<std::size_t>(at - mended.starts.begin())];
    EXPECT_EQ(row[1], history[BAD].open);
    EXPECT_EQ(row[2], history[BAD].high);
    EXPECT_EQ(row[8], "1");
  }
}

TEST(RowChecks, APageOlderThanAskedLeavesItsHoleToBeFetchedAgain) {
  for (const Exchange* exchange : {&okx_exchange(), &binance_exchange()}) {
    SCOPED_TRACE(exchange->name());
    const std::size_t limit = exchange == &okx_exchange() ? 500 : 1500;
    const auto history = test::fake_history(FORMING_START, HOUR, 2000);
    LoopbackWalk rig(*exchange, history);
    rig.fake.set_row_faults({.older_than_asked_ms = 10 * HOUR});
    const LoopbackWalk::Walked holed = rig.walk(limit);
    EXPECT_NE(holed.starts, test::starts_of(history, limit));

    rig.fake.set_row_faults({});
    rig.clock.set(NOW + 10'000);
    EXPECT_EQ(rig.walk(limit).starts, test::starts_of(history, limit));
  }
}

TEST(RowChecks, ClosedIsTheExchangesWordAndEveryCandleItHasIsSent) {
  // The exchange's history: hourly candles up to the one that starts at
  // FORMING_START + HOUR, which is in the future for every case below but
  // the clock running ahead.
  const auto history = test::fake_history(FORMING_START + HOUR, HOUR, 30, false);
  struct Case {
    const Exchange* exchange;
    std::string name;
    std::int64_t now;  // this service's clock
    test::FakeRowFaults faults;
    // The newest starts sent, with their states, and whether the store
    // holds the candle that starts at FORMING_START - HOUR.
    std::vector<std::pair<std::int64_t, std::string>> newest;
    bool previous_stored;
  };
  const std::int64_t f = FORMING_START;
  const std::vector<Case> cases = {
      // Binance's clock runs 3 s behind: for it, the previous candle still forms.
      {&binance_exchange(),
       "a clock 3 s behind",
       f + 1'000,
       {.offset_ms = -3'000},
       {{f - HOUR, "0"}, {f - 2 * HOUR, "1"}},
       false},
      {&binance_exchange(), "the same clock", f + 60'000, {}, {{f, "0"}, {f - HOUR, "1"}}, true},
      // Ahead, the candle this clock calls forming has ended there: both are sent.
      {&binance_exchange(),
       "a clock 3 s ahead",
       f + HOUR - 1'000,
       {.offset_ms = 3'000},
       {{f + HOUR, "0"}, {f, "0"}, {f - HOUR, "1"}},
       true},
      // OKX confirms a candle seconds after its end: until then it is sent as forming.
      {&okx_exchange(),
       "a confirm lagging 5 s",
       f + 2'000,
       {.confirm_lag_ms = 5'000},
       {{f, "0"}, {f - HOUR, "0"}, {f - 2 * HOUR, "1"}},
       false},
      {&okx_exchange(),
       "a clock 3 s ahead",
       f + HOUR - 1'000,
       {.offset_ms = 3'000},
       {{f + HOUR, "0"}, {f, "0"}, {f - HOUR, "1"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange->name()) + ": " + c.name);
    LoopbackWalk rig(*c.exchange, history);
    rig.clock.set(c.now);
    test::FakeRowFaults faults = c.faults;
    faults.clock = [&rig] { return rig.clock.now_ms(); };
    faults.interval_ms = HOUR;
    rig.fake.set_row_faults(faults);
    // The store warm from a walk a moment before, so that the newest page
    // asks for a few rows only.
    rig.clock.set(c.now - 10'000);
    rig.walk(20);
    rig.clock.set(c.now);
    const LoopbackWalk::Walked walked = rig.walk(20);
    EXPECT_EQ(walked.result.msg, "");
    ASSERT_GE(walked.starts.size(), c.newest.size());
    for (std::size_t i = 0; i < c.newest.size(); ++i) {
      EXPECT_EQ(walked.starts[i], c.newest[i].first) << i;
      EXPECT_EQ(walked.flags[i], c.newest[i].second) << i;
    }
    // The rest: every closed candle, one after the other.
    for (std::size_t i = 1; i < walked.starts.size(); ++i) {
      EXPECT_EQ(walked.starts[i], walked.starts[i - 1] - HOUR) << i;
    }
    const std::vector<std::int64_t> stored = rig.stored();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), f - HOUR), c.previous_stored ? 1 : 0);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), f), 0);
  }
}

// A candle still within Binance's margin when one request fetches the
// forming candles, and past it when the next request reuses them: sent once.
TEST(RowChecks, ACandleThatClosesBetweenTwoRequestsIsSentOnce) {
  LoopbackWalk rig(binance_exchange(), test::fake_history(FORMING_START, HOUR, 30, false));
  rig.fake.set_row_faults({.clock = [&rig] { return rig.clock.now_ms(); }, .interval_ms = HOUR});
  rig.clock.set(FORMING_START + 8'000);
  const LoopbackWalk::Walked first = rig.walk(10);
  ASSERT_EQ(first.flags[1], "0");  // the previous candle, not yet taken as closed
  rig.clock.set(FORMING_START + 10'500);
  const LoopbackWalk::Walked second = rig.walk(10);
  EXPECT_EQ(second.starts, test::starts_of(test::fake_history(FORMING_START, HOUR, 30), 10));
}

}  // namespace
}  // namespace kd::candles
