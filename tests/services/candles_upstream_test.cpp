// The exchange adapters on recorded pages (the exchanges' documented field
// orders), the reading of rate-limit replies, and the upstream origin check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "candles/binance_exchange.h"
#include "candles/okx_exchange.h"
#include "candles/upstream.h"
#include "candles/upstream_fetch.h"
#include "support/failure_of.h"

namespace kd::candles {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// Dereferences the lookup unchecked, so the name must be one that find_interval knows; a misspelt
// one would not show up as an ordinary failed expectation.
const Interval& interval(std::string_view name) {
  return *find_interval(name);
}
// The id is dereferenced unchecked too: it must have a form parse_instrument accepts, such as
// BTC-USDT for spot or BTC-USDT-SWAP for a swap.
Instrument instrument(std::string_view id) {
  return *parse_instrument(id);
}

TEST(ExchangeAdapters, MapEveryIntervalWithoutFoldingCaseAndUseUtcAlignedLongBars) {
  struct Case {
    std::string_view ours, okx, binance;
  };
  // 1m and 1M differ only in case and are different intervals. Binance takes hours, days and weeks
  // in lower case but keeps 1M, so lowering every name would turn months into minutes. OKX's codes
  // take the utc suffix from 6H upwards.
  const std::vector<Case> cases = {
      {"1m", "1m", "1m"},    {"3m", "3m", "3m"},       {"5m", "5m", "5m"},    {"15m", "15m", "15m"},
      {"30m", "30m", "30m"}, {"1H", "1H", "1h"},       {"2H", "2H", "2h"},    {"4H", "4H", "4h"},
      {"6H", "6Hutc", "6h"}, {"12H", "12Hutc", "12h"}, {"1D", "1Dutc", "1d"}, {"1W", "1Wutc", "1w"},
      {"1M", "1Mutc", "1M"},
  };
  // Ties the table to the service's own list: an interval added there without a row here fails at
  // once instead of going untested.
  ASSERT_EQ(cases.size(), intervals().size());
  for (const Case& c : cases) {
    EXPECT_EQ(okx_exchange().interval_code(interval(c.ours)), std::string(c.okx)) << c.ours;
    EXPECT_EQ(binance_exchange().interval_code(interval(c.ours)), std::string(c.binance)) << c.ours;
  }
}

TEST(ExchangeAdapters, PageCallsNameTheEndpointInstrumentIntervalBoundAndCount) {
  struct Case {
    const Exchange* exchange;
    std::string_view id;
    // The bound is exclusive, in milliseconds; none asks for the newest page. OKX gets it
    // unchanged as after, while Binance's endTime includes its own instant and so gets one less:
    // 1700000000000 becomes 1699999999999.
    std::optional<std::int64_t> before;
    std::size_t rows;
    std::string url;
    double cost;
  };
  // With a bound OKX's call moves from candles to history-candles. The cost is what the call takes
  // from the rate budget: on Binance's futures path 1000 rows cost 5 and a single row 1, on its
  // spot path 1000 rows cost 2. The origin "O" shows that the path is simply appended to it.
  const std::vector<Case> cases = {
      {&okx_exchange(), "BTC-USDT", std::nullopt, 300,
       "O/api/v5/market/candles?instId=BTC-USDT&bar=1H&limit=300", 1},
      {&okx_exchange(), "ETH-USDT-SWAP", 1700000000000, 100,
       "O/api/v5/market/history-candles?instId=ETH-USDT-SWAP&bar=1H&after=1700000000000&limit=100",
       1},
      {&binance_exchange(), "BTC-USDT", std::nullopt, 1000,
       "O/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=1000", 2},
      {&binance_exchange(), "BTC-USDT-SWAP", 1700000000000, 1000,
       "O/fapi/v1/klines?symbol=BTCUSDT&interval=1h&endTime=1699999999999&limit=1000", 5},
      {&binance_exchange(), "BTC-USDT-SWAP", std::nullopt, 1,
       "O/fapi/v1/klines?symbol=BTCUSDT&interval=1h&limit=1", 1},
  };
  for (const Case& c : cases) {
    const PageCall call =
        c.exchange->page_call("O", instrument(c.id), interval("1H"), c.before, c.rows);
    EXPECT_EQ(call.url, c.url);
    EXPECT_EQ(call.rows, c.rows);
    EXPECT_EQ(call.cost, c.cost) << c.url;
  }
  EXPECT_EQ(binance_exchange().default_origin(instrument("BTC-USDT")), "https://api.binance.com");
  EXPECT_EQ(binance_exchange().default_origin(instrument("BTC-USDT-SWAP")),
            "https://fapi.binance.com");
  // These page sizes match the limits of the two OKX calls above: 300 without a bound, 100 with
  // one.
  EXPECT_EQ(okx_exchange().page_rows(true), 300u);
  EXPECT_EQ(okx_exchange().page_rows(false), 100u);
}

// Recorded pages as the exchanges document them, and the rows they become.
TEST(ExchangeAdapters, RowsComeNewestFirstWithBaseVolumeAndTurnoverPassedThrough) {
  constexpr std::int64_t NOW = 1700003700000;  // in the candle of 1700002800000
  constexpr std::int64_t FORMING_START = 1700002800000;
  struct Case {
    const Exchange* exchange;
    std::string_view id;
    std::string body;
    std::vector<std::string> rows;
    std::vector<bool> closed;
  };
  // Each expected row has nine entries: start, open, high, low, close, base volume twice,
  // turnover, and "1" once closed. OKX spot takes the volume from the sixth entry (12.5), a swap
  // from the seventh, so its 825 contracts vanish and 8.25 fills both places. Binance's page is
  // turned round and its closed flag added, but its start stays an integer where OKX's stays a
  // string.
  const std::vector<Case> cases = {
      {&okx_exchange(),
       "BTC-USDT",
       R"({"code":"0","msg":"","data":[
         ["1700002800000","37000.1","37010","36990","37005.5","12.5","462500.1","462500.1","0"],
         ["1700002700000","36990","37001","36980","37000.1","8.25","305000","305000","1"]]})",
       {R"(["1700002800000","37000.1","37010","36990","37005.5","12.5","12.5","462500.1","0"])",
        R"(["1700002700000","36990","37001","36980","37000.1","8.25","8.25","305000","1"])"},
       {false, true}},
      // Swaps: vol counts contracts, volCcy is the base currency.
      {&okx_exchange(),
       "BTC-USDT-SWAP",
       R"({"code":"0","msg":"","data":[
         ["1700002700000","36990","37001","36980","37000.1","825","8.25","305000","1"]]})",
       {R"(["1700002700000","36990","37001","36980","37000.1","8.25","8.25","305000","1"])"},
       {true}},
      // Binance: oldest first, integer times; the forming one closes later.
      {&binance_exchange(),
       "BTC-USDT-SWAP",
       R"([[1700002700000,"36990","37001","36980","37000.1","8.25",1700002799999,"305000",10,"1","2","0"],
          [1700002800000,"37000.1","37010","36990","37005.5","12.5",1700003699999,"462500.1",12,"1","2","0"]])",
       {R"([1700002800000,"37000.1","37010","36990","37005.5","12.5","12.5","462500.1","0"])",
        R"([1700002700000,"36990","37001","36980","37000.1","8.25","8.25","305000","1"])"},
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange->name()) + " " + std::string(c.id));
    const std::vector<PageRow> rows =
        c.exchange->read_page(instrument(c.id), UpstreamReply{200, c.body, {}}, NOW, FORMING_START);
    // Stops this test on a wrong count, since the loop below indexes the expected rows and closed
    // flags by the position of the row read.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].json, c.rows[i]);
      EXPECT_EQ(rows[i].closed, c.closed[i]);
      // The expected start is read back from the expected row, which holds it as a string for OKX
      // and as an integer for Binance.
      EXPECT_EQ(rows[i].start_ms, json::parse(c.rows[i])[0].is_string()
                                      ? std::stoll(json::parse(c.rows[i])[0].get<std::string>())
                                      : json::parse(c.rows[i])[0].get<std::int64_t>());
    }
  }
}

TEST(ExchangeAdapters, MalformedCandlesBecomeRowsWithTheirFault) {
  struct Case {
    const Exchange* exchange;
    std::string body;
    std::int64_t start_ms;
    std::string fault;
  };
  // A fault is kept in its row instead of being thrown. The start is -1 when the entry is too
  // short, is no array or has an unreadable time: "12a" is refused whole, not read as 12. In the
  // last case the start was readable and only the close time was not, so the row keeps
  // 1700002800000.
  const std::vector<Case> cases = {
      {&okx_exchange(), R"({"code":"0","data":[["1700002800000","1","1","1","1","1","1","1"]]})",
       -1, "a candle with fewer than nine entries"},
      {&okx_exchange(), R"({"code":"0","data":["1700002800000"]})", -1,
       "a candle with fewer than nine entries"},
      {&okx_exchange(), R"({"code":"0","data":[["12a","1","1","1","1","1","1","1","1"]]})", -1,
       "a time that is not a whole number"},
      {&binance_exchange(), R"([[1700002800000,"1","1","1","1","1",1700003699999]])", -1,
       "a candle with fewer than eight entries"},
      {&binance_exchange(), R"([[1700002800000,"1","1","1","1","1","soon","1"]])", 1700002800000,
       "a close time that is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::vector<PageRow> rows = c.exchange->read_page(
        instrument("BTC-USDT"), UpstreamReply{200, c.body, {}}, 1700003700000, 1700002800000);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].start_ms, c.start_ms);
    EXPECT_EQ(rows[0].fault, c.fault);
    EXPECT_EQ(rows[0].json, "");
  }
}

TEST(ExchangeAdapters, ErrorRepliesBecomeReasonsAndNeverPassHtmlThrough) {
  const std::int64_t now = 1700000000000;
  struct Case {
    const Exchange* exchange;
    UpstreamReply reply;
    std::string kind;  // refusal, barred, fault
    std::string reason;
  };
  // The code in the body decides, not the HTTP status alone: OKX reports an unknown instrument
  // with status 200. A refusal names the instrument as the service writes it, not in the
  // exchange's words. OKX's 50011 without a Retry-After bars for 2 s, not the 30 s that
  // barred_until gives a plain 429.
  const std::vector<Case> cases = {
      {&okx_exchange(),
       {200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})", {}},
       "refusal",
       "unknown instrument BTCX-USDT-SWAP on OKX"},
      {&okx_exchange(),
       {429, R"({"code":"50011","msg":"Too Many Requests","data":[]})", {}},
       "barred",
       "OKX limits requests; try again in 2 s"},
      {&okx_exchange(),
       {200, R"({"code":"50001","msg":"Service temporarily unavailable"})", {}},
       "fault",
       "OKX answered code 50001: Service temporarily unavailable"},
      {&okx_exchange(),
       {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", {}},
       "fault",
       "OKX sent a reply that is not JSON (HTTP 502)"},
      {&binance_exchange(),
       {400, R"({"code":-1121,"msg":"Invalid symbol."})", {}},
       "refusal",
       "unknown instrument BTCX-USDT-SWAP on Binance"},
      {&binance_exchange(),
       {400, R"({"code":-1100,"msg":"Illegal characters found."})", {}},
       "fault",
       "Binance answered code -1100: Illegal characters found. (HTTP 400)"},
      {&binance_exchange(),
       {403, "<!DOCTYPE html><html>Forbidden</html>", {}},
       "fault",
       "Binance sent a reply that is not JSON (HTTP 403)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    const Instrument swap = *parse_instrument("BTCX-USDT-SWAP");
    std::string kind;
    std::string reason;
    try {
      // None of these replies holds a candle, so now can serve as the forming start as well. A
      // call that returns leaves the kind "none", which matches no case.
      c.exchange->read_page(swap, c.reply, now, now);
      kind = "none";
    } catch (const Refusal& e) {
      kind = "refusal";
      reason = e.what();
    } catch (const Barred& e) {
      kind = "barred";
      reason = e.what();
      EXPECT_GT(e.until_ms(), now);
    } catch (const UpstreamFault& e) {
      kind = "fault";
      reason = e.what();
    }
    EXPECT_EQ(kind, c.kind);
    // Only a part is compared, so a reason may carry more, such as the HTTP status after the
    // message.
    EXPECT_THAT(reason, HasSubstr(c.reason));
    EXPECT_THAT(reason, ::testing::Not(HasSubstr("<")));
  }
}

TEST(RateLimitReplies, BarForRetryAfterOrADefaultOnlyWhenTheExchangeAsks) {
  const std::int64_t now = 1700000000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  struct Case {
    UpstreamReply reply;
    std::optional<std::int64_t> wait_ms;
  };
  // A readable Retry-After wins, in seconds or as a date: 22:14:00 is 40 s after now. Missing or
  // unreadable, it falls back to 30 s for 429 and 120 s for 418. A 403 counts only when its text
  // complains of too frequent access, and a 200 or 503 sets no bar even with the header.
  const std::vector<Case> cases = {
      {{429, "", "30"}, 30'000},
      {{429, "", std::nullopt}, 30'000},
      {{418, "", "120"}, 120'000},
      {{418, "", std::nullopt}, 120'000},
      {{429, "", "Tue, 14 Nov 2023 22:14:00 GMT"}, 40'000},
      {{429, "", "soon"}, 30'000},
      {{403, "<html><body>Access too frequent, slow down</body></html>", "7"}, 7'000},
      {{403, "<html><body>Forbidden</body></html>", "7"}, std::nullopt},
      {{200, "[]", "5"}, std::nullopt},
      {{503, "", "5"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.retry_after.value_or("-"));
    const auto until = barred_until(c.reply, now);
    ASSERT_EQ(until.has_value(), c.wait_ms.has_value());
    if (until) {
      EXPECT_EQ(*until - now, *c.wait_ms);
    }
  }
  // The wait is rounded up to whole seconds, so 29,001 ms reads as 30 s and a caller who obeys it
  // does not come back early.
  EXPECT_EQ(barred_reason("OKX", now + 29'001, now), "OKX limits requests; try again in 30 s");
}

TEST(UpstreamOrigins, HttpsAnywhereAndPlainHttpOnlyOnTheLoopback) {
  const std::string loopback_only = ": http:// is only allowed on the loopback; use https://";
  struct Case {
    std::string url;
    std::string origin;  // for a refused URL: what the refusal says after the URL
    bool refused = false;
  };
  // An accepted URL loses its trailing slash but keeps its path, its port and the case of its
  // scheme. The loopback is matched on the whole host, so 127.0.0.1.example.com is refused
  // although it begins like one. A user name before the host is refused even on the loopback, and
  // a fragment gets the same message as a query.
  const std::vector<Case> cases = {
      {"https://www.okx.com", "https://www.okx.com"},
      {"https://mirror.example:8443/okx/", "https://mirror.example:8443/okx"},
      {"HTTPS://www.okx.com", "HTTPS://www.okx.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://example.com", loopback_only, true},
      {"http://127.0.0.1.example.com", loopback_only, true},
      {"http://user@127.0.0.1:80", " has no plain host", true},
      {"ftp://127.0.0.1", " is not an https:// URL", true},
      {"https://", " has no plain host", true},
      {"https://:8443", " has no plain host", true},
      {"https://host/?a=1", " must not have a query", true},
      {"http://127.0.0.1/#top", " must not have a query", true},
      {"https://host/a b", " has a blank or a control character", true},
      {"https://host/\x01", " has a blank or a control character", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.refused) {
      try {
        checked_upstream_origin(c.url);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        // The whole message is compared: the refused URL in single quotes, then the reason from
        // the table. An exception of another type is not caught here and fails the test.
        EXPECT_EQ(std::string(error.what()), "'" + c.url + "'" + c.origin);
      }
    } else {
      EXPECT_EQ(checked_upstream_origin(c.url), c.origin);
    }
  }
}

}  // namespace
}  // namespace kd::candles
