/*
 * Checks how newer candles are taken into a chart that already holds a list. merge_newest changes
 * the list in place and reports the first index it touched; the indicator lines and the column
 * cache restart from that index, and their results must match a calculation over the whole list. A
 * view grown to the new length is checked beside them. The later tests cover where the newer
 * candles come from: instrument and bar are read out of a file name, the elapsed time gives the
 * number of candles, and both go into a request answered by a local HTTPS server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "chart/column_cache.h"
#include "chart/columns.h"
#include "chart/image_file.h"
#include "chart/newest_candles.h"
#include "market/forming_candle.h"
#include "net/net_error.h"
#include "shell/texts.h"
#include "support/https_test_server.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "workflow/live_candles.h"

namespace kd {
namespace {

using chart::Candle;
using ::testing::HasSubstr;

// Candles an hour apart from time 0, closing at `closes`.
std::vector<Candle> hourly(const std::vector<double>& closes, std::int64_t from = 0) {
  // High and low sit one above and one below the close and the volume is fixed, so two candles
  // with the same time and close agree in every field and a merge can count them as unchanged.
  std::vector<Candle> out;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const double c = closes[i];
    out.push_back({from + static_cast<std::int64_t>(i) * 3600, c, c + 1, c - 1, c, 10});
  }
  return out;
}

std::vector<double> closes_of(const std::vector<Candle>& candles) {
  std::vector<double> out;
  for (const Candle& c : candles) out.push_back(c.close);
  return out;
}

// Candles are matched by time, not by position. The base list has the times 0, 3600, 7200 and
// 10800, so a candle at 3600 replaces index 1, one at 18000 is appended although 14400 is absent,
// and one at 1800 matches nothing and is dropped.
TEST(NewestCandles, MergeUpdatesTheFormingCandleAppendsNewOnesAndKeepsTheOrder) {
  struct Case {
    const char* what;
    std::vector<Candle> newest;
    std::vector<double> closes;  // after the merge
    std::size_t first_changed, appended;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"the same candles change nothing", hourly({3, 4}, 2 * 3600), {1, 2, 3, 4}, 4, 0, false},
      {"the forming candle's new close", hourly({3, 4.5}, 2 * 3600), {1, 2, 3, 4.5}, 3, 0, true},
      {"the forming candle closed, a new one forms",
       hourly({4.5, 5}, 3 * 3600),
       {1, 2, 3, 4.5, 5},
       3,
       1,
       true},
      {"several new ones", hourly({6, 7}, 5 * 3600), {1, 2, 3, 4, 6, 7}, 4, 2, true},
      {"an older candle corrected", hourly({2.5}, 3600), {1, 2.5, 3, 4}, 1, 0, true},
      {"an older time the chart lacks is left out", hourly({9}, 1800), {1, 2, 3, 4}, 4, 0, false},
      {"nothing", {}, {1, 2, 3, 4}, 4, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<Candle> candles = hourly({1, 2, 3, 4});
    const chart::NewestMerge merge = chart::merge_newest(candles, c.newest);
    EXPECT_EQ(closes_of(candles), c.closes) << c.what;
    EXPECT_EQ(merge.changed, c.changed) << c.what;
    EXPECT_EQ(merge.appended, c.appended) << c.what;
    // Without a change there is no first changed index to rely on, so the 4 in those rows is not
    // compared.
    if (c.changed) {
      EXPECT_EQ(merge.first_changed, c.first_changed) << c.what;
    }
  }
}

// The lines are worked out before the merge, brought up to date from the first changed index, and
// then compared with lines worked out afresh from the merged list.
TEST(NewestCandles, LinesUpdatedFromTheChangeEqualThoseOfTheWholeList) {
  // A short list (worked out again whole) and a long one (again from some
  // way back only), each changed at its forming candle, by appended ones,
  // and at an older candle.
  for (const int size : {30, 5000}) {
    std::vector<double> closes;
    // The sine keeps the closes within 5 of a slow rise, so they never fall below 95 and the
    // closes of 80 to 93 merged in below differ from what they replace.
    for (int i = 0; i < size; ++i) closes.push_back(100 + std::sin(i * 0.37) * 5 + i * 0.01);
    struct Change {
      const char* what;
      std::vector<Candle> newest;
    };
    // The time of the last candle: for 30 candles it is 29 * 3600, so the older candle 20 hours
    // back is index 9.
    const std::int64_t last = (size - 1) * std::int64_t{3600};
    const std::vector<Change> changes = {
        {"the forming candle", hourly({90}, last)},
        {"appended", hourly({91, 92, 93}, last + 3600)},
        {"an older candle", hourly({80}, last - 20 * 3600)},
    };
    for (const Change& change : changes) {
      SCOPED_TRACE(std::to_string(size) + ", " + change.what);
      std::vector<Candle> merged = hourly(closes);
      chart::IndicatorLines lines = chart::indicator_lines(merged);
      const chart::NewestMerge merge = chart::merge_newest(merged, change.newest);
      ASSERT_TRUE(merge.changed);
      // The lines must still be those of the list before the merge, and the index must come from
      // that same merge; a later index would leave stale values in between.
      chart::update_indicator_lines(merged, lines, merge.first_changed);
      const chart::IndicatorLines whole = chart::indicator_lines(merged);
      const std::vector<std::pair<const std::vector<double>*, const std::vector<double>*>> pairs = {
          {&lines.sma20, &whole.sma20},
          {&lines.sma50, &whole.sma50},
          {&lines.sma200, &whole.sma200},
          {&lines.ema12, &whole.ema12},
          {&lines.ema26, &whole.ema26},
          {&lines.bollinger.upper, &whole.bollinger.upper},
          {&lines.bollinger.middle, &whole.bollinger.middle},
          {&lines.bollinger.lower, &whole.bollinger.lower},
          {&lines.rsi, &whole.rsi},
          {&lines.macd.line, &whole.macd.line},
          {&lines.macd.signal, &whole.macd.signal},
          {&lines.macd.histogram, &whole.macd.histogram}};
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        const std::vector<double>& got = *pairs[k].first;
        const std::vector<double>& want = *pairs[k].second;
        ASSERT_EQ(got.size(), want.size()) << "line " << k;
        for (std::size_t i = 0; i < want.size(); ++i) {
          // NaN marks a candle too early for its average; with 30 candles the 50 and 200 candle
          // averages have no value at all. NaN is unequal even to itself, so it needs its own
          // check.
          if (std::isnan(want[i])) {
            ASSERT_TRUE(std::isnan(got[i])) << "line " << k << " at " << i;
          } else {
            // The tolerance is relative above 1 and absolute below it: about 1.5e-7 for a value of
            // 150, but still 1e-9 for a histogram value close to zero.
            ASSERT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::abs(want[i])))
                << "line " << k << " at " << i;
          }
        }
      }
    }
  }
}

// Zooming by 0.2 leaves 20 of 100 candles in view. A pan of 100 stops at first 80, the newest end,
// so three more candles move it to 83; a pan of 10 leaves the end out of view, and first stays 10.
TEST(NewestCandles, AGrownViewFollowsTheNewestOnlyWhenItShowedIt) {
  struct Case {
    const char* what;
    double zoom, pan;     // applied to a view of 100 candles
    double first, count;  // of the view of 103
  };
  const std::vector<Case> cases = {
      {"every candle stays every candle", 1, 0, 0, 103},
      {"the newest end moves along", 0.2, 100, 83, 20},
      {"another range stays", 0.2, 10, 10, 20},
  };
  for (const Case& c : cases) {
    chart::ChartView view(100);
    view.zoom_at(0, c.zoom);
    view.pan(c.pan);
    const chart::ChartView grown = chart::grown_view(view, 103);
    EXPECT_EQ(grown.candles(), 103u) << c.what;
    EXPECT_DOUBLE_EQ(grown.first(), c.first) << c.what;
    EXPECT_DOUBLE_EQ(grown.count(), c.count) << c.what;
  }
}

// One cache and one candle list live through all the steps, so each step meets what the earlier
// ones left behind. The order of the steps is therefore part of the test.
TEST(ColumnCache, GivesTheColumnsOfTheWholeListAfterEveryChange) {
  std::vector<double> closes;
  for (int i = 0; i < 95; ++i) closes.push_back(100 + (i * 37) % 11);
  std::vector<Candle> candles = hourly(closes);
  chart::ColumnCache cache;
  // Compares exactly, without a tolerance: cached columns must be the very values that a fresh
  // make_columns gives.
  const auto same = [](const std::vector<chart::Column>& a, const std::vector<chart::Column>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].first != b[i].first || a[i].last != b[i].last || a[i].open != b[i].open ||
          a[i].high != b[i].high || a[i].low != b[i].low || a[i].close != b[i].close ||
          a[i].volume != b[i].volume) {
        return false;
      }
    }
    return true;
  };
  // Each step: what changes in the candles, then the range asked for.
  struct Step {
    const char* what;
    std::vector<Candle> newest;  // merged into the candles first
    double first, count;
    std::size_t group;
  };
  // The list grows from 95 to 96 and then to 101 candles, and the ranges follow: 51 + 50 and 80 +
  // 21 both end at 101. In groups of 4 from index 0, candles 92 to 94 leave one place free, which
  // candle 95 fills.
  const std::vector<Step> steps = {
      {"all, first", {}, 0, 95, 4},
      {"the forming candle, in the last group", hourly({140}, 94 * 3600), 0, 95, 4},
      {"one appended joins the last group", hourly({141}, 95 * 3600), 0, 96, 4},
      {"a panned range", {}, 10, 50, 4},
      {"an older candle corrected", hourly({1}, 20 * 3600), 10, 50, 4},
      {"several appended, the view at the end", hourly({150, 151, 152, 153, 154}, 96 * 3600), 51,
       50, 4},
      {"another group size", {}, 0, 101, 7},
      {"a group size of one", hourly({155}, 100 * 3600), 80, 21, 1},
  };
  for (const Step& step : steps) {
    const chart::NewestMerge merge = chart::merge_newest(candles, step.newest);
    // The cache has to hear of a change before it is asked for columns again, or it could answer
    // from groups built on the old candles.
    if (merge.changed) cache.changed_from(merge.first_changed);
    EXPECT_TRUE(same(cache.columns(candles, step.first, step.count, step.group),
                     chart::make_columns(candles, step.first, step.count, step.group)))
        << step.what;
  }
}

TEST(ChartImageFile, BesideTheCsvFileWithChartInItsName) {
  // Only a final .csv gives way to the suffix: v1.2.csv keeps its inner dot, and a name without
  // .csv gets the suffix added.
  for (const auto& [data, image] : std::vector<std::pair<std::string, std::string>>{
           {"BTC-USDT_1H_100条_20240101120000.csv", "BTC-USDT_1H_100条_20240101120000_chart.png"},
           {"run/a b.csv", "run/a b_chart.png"},
           {"/tmp/x/data", "/tmp/x/data_chart.png"},
           {"v1.2.csv", "v1.2_chart.png"}}) {
    EXPECT_EQ(chart::chart_image_path(data), image) << data;
  }
}

// The fields have to be found from the end of the name, because an instrument may contain an
// underscore itself, as MY_COIN-USDT does. Folders in front and a number after the time are
// accepted, and the word after the count may be in any of several languages.
TEST(LiveInstrument, ReadFromTheNameARunGivesItsFile) {
  struct Case {
    const char* name;
    const char* instrument;  // "" when the name does not say
    const char* bar;
  };
  // The refused names each break one rule: no fields, a bar of 7m that is no known interval, an
  // empty instrument, another extension, and a time of 13 digits instead of 14.
  const std::vector<Case> cases = {
      {"BTC-USDT-SWAP_1H_500条_20240101120000.csv", "BTC-USDT-SWAP", "1H"},
      {"run/ETH-USDT_15m_100items_20240101120000.csv", "ETH-USDT", "15m"},
      {"ETH-USDT_1M_100Zeilen_20240101120000_3.csv", "ETH-USDT", "1M"},
      {"MY_COIN-USDT_1D_10lignes_20240101120000.csv", "MY_COIN-USDT", "1D"},
      {"chart.csv", "", ""},
      {"BTC-USDT_7m_100条_20240101120000.csv", "", ""},
      {"_1H_100条_20240101120000.csv", "", ""},
      {"BTC-USDT_1H_100条_20240101120000.txt", "", ""},
      {"BTC-USDT_1H_100条_2024010112000.csv", "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<LiveInstrument> what = live_instrument(c.name);
    ASSERT_EQ(what.has_value(), *c.instrument != '\0') << c.name;
    if (!what) continue;
    EXPECT_EQ(what->instrument, c.instrument) << c.name;
    EXPECT_EQ(what->bar, c.bar) << c.name;
  }
}

// The count is the whole intervals between the two times plus 2, so five hours give 7 and half an
// hour gives 2. It never falls below 2 when time runs backwards, and it stops at
// MAX_NEWEST_CANDLES.
TEST(LiveInstrument, AsksForTheCandlesSinceThenAndNoMoreThanTheCap) {
  const market::CandleInterval hour = *market::interval_named("1H");
  const market::CandleInterval month = *market::interval_named("1M");
  constexpr std::int64_t HOUR_MS = 3'600'000;
  EXPECT_EQ(newest_candles_count(hour, 0, 0), 2u);
  EXPECT_EQ(newest_candles_count(hour, 0, HOUR_MS / 2), 2u);
  EXPECT_EQ(newest_candles_count(hour, 0, 5 * HOUR_MS), 7u);
  EXPECT_EQ(newest_candles_count(hour, 5 * HOUR_MS, 0), 2u);  // a clock set back
  EXPECT_EQ(newest_candles_count(hour, 0, 100'000 * HOUR_MS), MAX_NEWEST_CANDLES);
  EXPECT_EQ(newest_candles_count(month, 0, 31 * 24 * HOUR_MS), 3u);
  CandleService service;
  // The base path ends in a slash, which must not be doubled when csv/coin is joined on. The space
  // and the ampersand in the instrument must be escaped, or the ampersand would start a new query
  // parameter.
  service.origin = "https://candles.example:8443/base/";
  LiveInstrument what{"BTC-USDT SWAP&x", "1H", hour, 0};
  EXPECT_EQ(newest_candles_url(service, what, 7),
            "https://candles.example:8443/base/csv/coin?instId=BTC-USDT%20SWAP%26x&bar=1H&limit=7");
}

// Runs fetch_newest_candles against a real HTTPS server on this machine. The certificates are made
// once for the whole suite and stay in folder_ until its end; each test starts its own server and
// has its own targets_.
class FetchNewest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<test::TempDir>();
    certificates_ = test::make_test_certificates(folder_->path());
  }
  static void TearDownTestSuite() { folder_.reset(); }
  // The language is shared beyond a single test, so it is put back even after a test that switched
  // it has failed.
  void TearDown() override { CURRENT_LANG.set("zh"); }

  // A service that answers every request with `reply`.
  std::unique_ptr<test::HttpsTestServer> serve(std::string reply) {
    // The handler captures this, so the server must be gone before the fixture is. The tests
    // ensure that by holding it in a local variable.
    return std::make_unique<test::HttpsTestServer>(
        certificates_, [this, reply](const httplib::Request& request, httplib::Response& response) {
          // Requests are handled outside the test's own thread, hence the lock. The target is
          // stored before the reply is filled in, so a fetch that has its answer finds its request
          // recorded.
          const std::lock_guard lock(mutex_);
          targets_.push_back(request.target);
          response.set_content(reply, "application/json");
        });
  }
  CandleService service(const test::HttpsTestServer& server) {
    CandleService service;
    service.origin = server.origin();
    // The client has to be given the test authority's certificate, since no system store knows it.
    service.ca_file = certificates_.ca_cert.string();
    return service;
  }
  LiveInstrument btc() { return *live_instrument("BTC-USDT_1H_2条_20240101120000.csv"); }

  static inline std::unique_ptr<test::TempDir> folder_;
  static inline test::TestCertificates certificates_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

TEST_F(FetchNewest, ReadsTheRowsAsTheFileReaderDoesOldestFirstOnTheLocalClock) {
  // Has to be set before the fetch, which turns the service's UTC milliseconds into local clock
  // time: midnight UTC becomes 08:00 here.
  test::ScopedTimeZone zone("Asia/Shanghai");
  // 2024-01-01 00:00 and 01:00 UTC, newest first as the service sends them.
  auto server = serve(R"({"code":"0","msg":"","data":[)"
                      R"(["1704070800000","101.5","102.25","101","101.75","3","3","300","0"],)"
                      R"(["1704067200000","100","101.5","99.5","101.5","2","2","200","1"]]})");
  const NewestCandles newest = fetch_newest_candles(service(*server), btc(), 2);
  ASSERT_EQ(newest.candles.size(), 2u);
  // The expected time goes through parse_local_time, so it is on the same scale as the times read
  // from a candle file.
  std::int64_t eight = 0;
  market::parse_local_time("2024-01-01 08:00:00", eight);
  EXPECT_EQ(newest.candles[0].time, eight);
  EXPECT_EQ(newest.candles[1].time, eight + 3600);
  EXPECT_DOUBLE_EQ(newest.candles[1].close, 101.75);
  EXPECT_DOUBLE_EQ(newest.candles[1].volume, 3);
  EXPECT_EQ(newest.precision.price, 2);
  EXPECT_EQ(targets_, std::vector<std::string>{"/csv/coin?instId=BTC-USDT&bar=1H&limit=2"});
}

// An answer without candles must carry the service's own message after the translated text, while
// a failed connection must arrive as a NetError with its kind.
TEST_F(FetchNewest, NoCandlesAndNoServiceAreFailuresThatSayWhy) {
  CURRENT_LANG.set("en");
  auto server = serve(R"({"code":"1","msg":"unknown instrument BTC-USDT on OKX","data":[]})");
  try {
    fetch_newest_candles(service(*server), btc(), 2);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), tr("empty_data") + ": unknown instrument BTC-USDT on OKX");
  }
  // Nothing listens on this port, so the connection fails before any certificate matters and no
  // ca_file is needed. The timeout bounds the wait.
  CandleService closed;
  closed.origin = "https://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  closed.connect_timeout_ms = 2000;
  try {
    fetch_newest_candles(closed, btc(), 2);
    FAIL() << "no failure";
  } catch (const NetError& e) {
    EXPECT_EQ(e.kind(), NetError::Kind::unreachable);
  }
}

}  // namespace
}  // namespace kd
