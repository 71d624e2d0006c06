// Paging through an exchange with the store, the rate budget, coalescing of
// identical requests and the streamed reply, against the fake exchange
// (called directly with a test clock, or over the loopback).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "candles/binance_exchange.h"
#include "candles/candle_paging.h"
#include "candles/candle_server.h"
#include "candles/market_source.h"
#include "candles/okx_exchange.h"
#include "candles/rate_budget.h"
#include "candles/sqlite_store.h"
#include "candles/streamed_reply.h"
#include "candles/upstream_fetch.h"
#include "net/https_client.h"
#include "services/service_test_doubles.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kd::candles {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr std::int64_t HOUR = 3'600'000;
// 2023-11-14 23:15 UTC: inside the hour that starts at FORMING_START.
constexpr std::int64_t FORMING_START = 1700002800000;
// A quarter of an hour into the forming candle, so tests can move the clock by minutes without
// reaching the next hour.
constexpr std::int64_t NOW = FORMING_START + 15 * 60'000;

using test::TestClock;

// The fake exchange called directly: the URL's origin is dropped.
HttpFetch direct_fetch(test::FakeExchange& fake) {
  return [&fake](const std::string& url, std::stop_token) {
    return test::upstream_reply(fake.answer(url.substr(url.find('/', 8))));
  };
}

// The start times of a reply's rows, and whether each is closed.
struct Rows {
  // The three lists run in parallel: the same index means the same row. A flag is "0" for a candle
  // still forming and "1" for a closed one.
  std::vector<std::int64_t> starts;
  std::vector<std::string> flags;
  std::vector<std::string> json;
};

std::int64_t start_of(const json& row) {
  // A row may carry its start time as a text or as a number; both are brought to one type so that
  // replies of different exchanges compare alike.
  return row[0].is_string() ? std::stoll(row[0].get<std::string>()) : row[0].get<std::int64_t>();
}

Rows rows_of(const std::vector<std::string>& texts) {
  Rows rows;
  for (const std::string& text : texts) {
    const json row = json::parse(text);
    rows.starts.push_back(start_of(row));
    rows.flags.push_back(row[8]);
    rows.json.push_back(text);
  }
  return rows;
}

// One exchange with its fake, budget, store and clock.
class Rig {
 public:
  // With cached set, closed candles are kept in a database in the rig's own directory. Without it,
  // each walk depends on the exchange alone.
  Rig(const Exchange& exchange, std::string id, std::vector<test::FakeCandle> history,
      bool cached = true)
      : exchange_(exchange),
        fake(std::move(id), std::move(history)),
        budget(exchange.budget(), clock),
        upstream{exchange, "http://fake", direct_fetch(fake), budget} {
    if (cached) {
      store = std::make_shared<SqliteStore>(dir_.path() / "candles.sqlite");
    } else {
      store = std::make_shared<NoStore>();
    }
  }

  PagingResult walk(const std::string& id, std::size_t limit, std::vector<std::string>* out,
                    const char* bar = "1H") {
    // The list holds the rows of this walk alone, so a test can reuse it for several walks.
    out->clear();
    // The store is read through the pointer at each walk, so a test may put another rig's store in
    // its place. The instrument and the interval are dereferenced unchecked: both texts must be
    // well formed, even if the exchange does not know the instrument.
    return page_candles(upstream, *store, &forming, clock, *parse_instrument(id),
                        *find_interval(bar), limit,
                        [out](const std::string& row) { out->push_back(row); });
  }

 private:
  const Exchange& exchange_;
  test::TempDir dir_;

 public:
  // Members are built in the order they are declared, not in that of the constructor's list. The
  // clock comes before the budget that reads it, and the fake and the budget before the upstream
  // that uses both. The directory stands above the store, so the database is closed before its
  // directory goes away.
  TestClock clock{NOW};
  test::FakeExchange fake;
  RateBudget budget;
  Upstream upstream;
  std::shared_ptr<CandleStore> store;
  FormingCandles forming;
};

// The starts the history gives, newest first, at most `limit`.
std::vector<std::int64_t> newest_starts(const std::vector<test::FakeCandle>& history,
                                        std::size_t limit) {
  // The history runs from old to new, so it is read from its end. A history shorter than the limit
  // gives all it has.
  std::vector<std::int64_t> starts;
  for (auto it = history.rbegin(); it != history.rend() && starts.size() < limit; ++it) {
    starts.push_back(it->start_ms);
  }
  return starts;
}

TEST(CandlePaging, PagesBackToTheLimitOrTheFirstCandleWithTheFormingOneFirst) {
  const auto history = test::fake_history(FORMING_START, HOUR, 700);
  struct Case {
    const Exchange* exchange;
    std::string id;
    std::size_t limit;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {&okx_exchange(), "BTC-USDT", 1, 1},
      {&okx_exchange(), "BTC-USDT", 250, 1},
      {&okx_exchange(), "BTC-USDT-SWAP", 301, 2},
      // 300; a history page asked for 300 gives 100, and its rest is
      // fetched twice, which teaches the page size; then four pages at
      // once, three of them empty, and one unbounded call finds no older
      // candle: the first one.
      {&okx_exchange(), "BTC-USDT-SWAP", 1000, 9},
      {&binance_exchange(), "BTC-USDT", 700, 1},
      // A page shorter than asked is the first candle.
      {&binance_exchange(), "BTC-USDT-SWAP", 5000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange->name()) + " " + c.id + " " + std::to_string(c.limit));
    for (bool cached : {true, false}) {
      Rig rig(*c.exchange, c.id, history, cached);
      std::vector<std::string> out;
      const PagingResult result = rig.walk(c.id, c.limit, &out);
      EXPECT_EQ(result.code, "0");
      EXPECT_EQ(result.msg, "");
      EXPECT_EQ(result.calls, c.calls);
      EXPECT_EQ(rig.fake.calls(), c.calls);
      const Rows rows = rows_of(out);
      EXPECT_EQ(rows.starts, newest_starts(history, c.limit));
      ASSERT_FALSE(rows.flags.empty());
      EXPECT_EQ(rows.flags.front(), "0");
      EXPECT_EQ(std::count(rows.flags.begin(), rows.flags.end(), "0"), 1);
      // The base-currency volume and the turnover, for swaps too.
      const json newest_closed = json::parse(out.size() > 1 ? out[1] : out[0]);
      const test::FakeCandle& expected = history[history.size() - (out.size() > 1 ? 2 : 1)];
      EXPECT_EQ(newest_closed[5], expected.volume);
      EXPECT_EQ(newest_closed[7], expected.turnover);
      EXPECT_EQ(newest_closed[4], expected.close);
    }
  }
}

TEST(CandlePaging, TheStoreServesRepeatsAndOverlapsAndFetchesOnlyWhatIsMissing) {
  const auto history = test::fake_history(FORMING_START, HOUR, 1000);
  Rig rig(okx_exchange(), "BTC-USDT", history);
  std::vector<std::string> cold;
  rig.walk("BTC-USDT", 500, &cold);
  EXPECT_EQ(rig.fake.calls(), 3u);  // 300 + 100 + 100

  // Within a few seconds even the forming candle comes from memory.
  std::vector<std::string> again;
  rig.clock.advance(1000);
  rig.walk("BTC-USDT", 500, &again);
  EXPECT_EQ(again, cold);
  EXPECT_EQ(rig.fake.calls(), 3u);

  // Later, only the forming candle is fetched, with the one before it (in
  // case the exchange's clock runs ahead).
  rig.clock.advance(10'000);
  rig.walk("BTC-USDT", 500, &again);
  EXPECT_EQ(again, cold);
  ASSERT_EQ(rig.fake.calls(), 4u);
  EXPECT_THAT(rig.fake.targets().back(), HasSubstr("/market/candles?"));
  EXPECT_THAT(rig.fake.targets().back(), HasSubstr("limit=2"));

  // An overlapping, longer request fetches only the older part.
  rig.clock.advance(10'000);
  std::vector<std::string> longer;
  rig.walk("BTC-USDT", 700, &longer);
  EXPECT_EQ(rows_of(longer).starts, newest_starts(history, 700));
  EXPECT_EQ(std::vector<std::string>(longer.begin(), longer.begin() + 500), cold);
  ASSERT_EQ(rig.fake.calls(), 7u);  // the forming one, then 2 pages of 100
  EXPECT_THAT(rig.fake.targets()[5],
              HasSubstr("after=" + std::to_string(FORMING_START - 499 * HOUR)));
}

TEST(CandlePaging, TheFormingCandleIsNeverStoredAndIsFetchedAgainOnceClosed) {
  auto history = test::fake_history(FORMING_START, HOUR, 50);
  Rig rig(binance_exchange(), "BTC-USDT", history);
  std::vector<std::string> out;
  rig.walk("BTC-USDT", 10, &out);
  const std::string series =
      series_key(binance_exchange(), *parse_instrument("BTC-USDT"), *find_interval("1H"));
  EXPECT_TRUE(rig.store->candles(series, FORMING_START, FORMING_START + HOUR, 10).empty());
  EXPECT_EQ(rig.store->candles(series, 0, FORMING_START, 100).size(), 9u);

  // An hour later the candle has closed with other prices, and a new one forms.
  history.back().forming = false;
  history.back().close = "99999.5";
  history.back().high = "99999.5";
  history.push_back(test::fake_history(FORMING_START + HOUR, HOUR, 1).back());
  Rig next(binance_exchange(), "BTC-USDT", history);
  next.store = rig.store;
  next.clock.advance(HOUR);
  next.walk("BTC-USDT", 10, &out);
  const Rows rows = rows_of(out);
  EXPECT_EQ(rows.starts.front(), FORMING_START + HOUR);
  EXPECT_EQ(rows.flags[0], "0");
  EXPECT_EQ(rows.flags[1], "1");
  EXPECT_EQ(json::parse(out[1])[4], "99999.5");
  EXPECT_EQ(rows.starts, newest_starts(history, 10));
  EXPECT_THAT(next.fake.targets().back(), HasSubstr("limit=3"));
}

TEST(CandlePaging, ACandleTheExchangeStillFormsIsNotStoredWhateverTheServicesClockSays) {
  // The exchange has not rolled over yet: its newest candle, an hour
  // before the one this clock says is forming, is still open.
  const auto history = test::fake_history(FORMING_START - HOUR, HOUR, 20);
  for (const Exchange* exchange : {&okx_exchange(), &binance_exchange()}) {
    Rig rig(*exchange, "BTC-USDT", history);
    std::vector<std::string> out;
    rig.walk("BTC-USDT", 20, &out);
    const Rows rows = rows_of(out);
    EXPECT_EQ(rows.starts, newest_starts(history, 20));
    EXPECT_EQ(rows.flags.front(), "0");
    const std::string series =
        series_key(*exchange, *parse_instrument("BTC-USDT"), *find_interval("1H"));
    // By this clock the candle has closed, but the exchange marks it as open, and the exchange's
    // word decides.
    EXPECT_TRUE(rig.store->candles(series, FORMING_START - HOUR, FORMING_START, 5).empty());
    ASSERT_EQ(rig.store->ranges(series).size(), 1u);
    // The fetched range ends where the open candle starts. If it reached further, a later walk
    // would take that hour as known and never ask for it.
    EXPECT_EQ(rig.store->ranges(series).front().hi, FORMING_START - HOUR);
  }
}

TEST(CandlePaging, GapsTheExchangeHasAreKeptAndNotFetchedAgain) {
  auto history = test::fake_history(FORMING_START, HOUR, 400);
  // No trades for thirty hours, twice.
  history.erase(history.begin() + 300, history.begin() + 330);
  // The later gap is cut first, so that positions 50 to 80 still mean the same candles. Of the
  // 400, 340 remain.
  history.erase(history.begin() + 50, history.begin() + 80);
  Rig rig(okx_exchange(), "ETH-USDT", history);
  std::vector<std::string> first;
  // More than the history holds, so the walk goes on to the first candle. The store then has to
  // remember the empty hours, and that nothing older exists, or the second walk would ask again.
  rig.walk("ETH-USDT", 1000, &first);
  EXPECT_EQ(rows_of(first).starts, newest_starts(history, 1000));
  const std::size_t calls = rig.fake.calls();

  rig.clock.advance(10'000);
  std::vector<std::string> second;
  rig.walk("ETH-USDT", 1000, &second);
  EXPECT_EQ(second, first);
  EXPECT_EQ(rig.fake.calls(), calls + 1);  // the forming candle only
}

TEST(CandlePaging, UnknownInstrumentsAreRefusedWithTheirReasonBeforeAnyPaging) {
  for (const Exchange* exchange : {&okx_exchange(), &binance_exchange()}) {
    Rig rig(*exchange, "BTC-USDT-SWAP", test::fake_history(FORMING_START, HOUR, 10));
    std::vector<std::string> out;
    // The id is well formed, so it passes the parser, and only the exchange can tell that it does
    // not exist. That takes the single call counted below.
    const PagingResult result = rig.walk("BTCX-USDT-SWAP", 500, &out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(result.code, UNKNOWN_INSTRUMENT_CODE);
    EXPECT_EQ(result.msg, "unknown instrument BTCX-USDT-SWAP on " + std::string(exchange->title()));
    EXPECT_EQ(rig.fake.calls(), 1u);
  }
}

TEST(CandlePaging, WhileTheExchangeBarsCallsTheStoreAnswersAndSaysSo) {
  const auto history = test::fake_history(FORMING_START, HOUR, 600);
  Rig rig(okx_exchange(), "BTC-USDT", history);
  std::vector<std::string> warm;
  rig.walk("BTC-USDT", 400, &warm);

  struct Case {
    test::FakeReply reply;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{429, R"({"code":"50011","msg":"Too Many Requests","data":[]})", {{"Retry-After", "30"}}},
       "OKX limits requests; try again in 30 s"},
      {{418, "", {{"Retry-After", "120"}}}, "OKX limits requests; try again in 120 s"},
      {{403, "<html><body><h1>403</h1>Access too frequent</body></html>", {}},
       "OKX limits requests; try again in 30 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    rig.clock.advance(200'000);  // past any earlier bar; the forming candle is stale
    test::FakeReply reply = c.reply;
    if (reply.body.empty()) reply.body = " ";
    rig.fake.queue(reply);
    std::vector<std::string> out;
    const std::size_t before = rig.fake.calls();
    PagingResult result = rig.walk("BTC-USDT", 600, &out);
    EXPECT_EQ(rig.fake.calls(), before + 1);
    EXPECT_EQ(result.code, LIMITED_CODE);
    EXPECT_EQ(result.msg, c.reason + " (the candles sent come from the cache)");
    // The closed candles the store holds, without the forming one.
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.end()),
              std::vector<std::string>(warm.begin() + 1, warm.end()));

    // No call at all while the bar lasts, whatever is asked.
    rig.clock.advance(10'000);
    result = rig.walk("BTC-USDT", 5, &out);
    EXPECT_EQ(rig.fake.calls(), before + 1);
    EXPECT_EQ(out.size(), 5u);
    EXPECT_THAT(result.msg, HasSubstr("try again in"));
  }
  EXPECT_EQ(rig.clock.slept(), 0);

  // A cold series under a longer bar has nothing to send but the reason.
  std::vector<std::string> out;
  rig.fake.queue({429, "{}", {{"Retry-After", "6"}}});
  rig.clock.advance(200'000);
  const PagingResult cold = rig.walk("BTC-USDT", 10, &out, "15m");
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(cold.msg, "OKX limits requests; try again in 6 s");
}

TEST(CandlePaging, AFaultMidwayEndsWithTheRowsSoFarAndTheReason) {
  const auto history = test::fake_history(FORMING_START, HOUR, 600);
  Rig rig(okx_exchange(), "BTC-USDT", history, /*cached=*/false);
  rig.fake.queue({200, "", {}, 0});  // the first page as usual
  // Queued replies are used up one per call, so this one meets the second page. The 300 rows of
  // the first have already gone out and stay valid.
  rig.fake.queue({502, "<html><body>502 Bad Gateway</body></html>", {}, 0});
  std::vector<std::string> out;
  const PagingResult result = rig.walk("BTC-USDT", 500, &out);
  EXPECT_EQ(out.size(), 300u);
  EXPECT_EQ(result.code, UPSTREAM_FAULT_CODE);
  EXPECT_EQ(result.msg, "OKX sent a reply that is not JSON (HTTP 502)");
}

TEST(CandlePaging, AnExchangeThatCannotBeReachedIsNamedWithTheOfflineHint) {
  const auto history = test::fake_history(FORMING_START, HOUR, 10);
  Rig rig(okx_exchange(), "BTC-USDT", history, /*cached=*/false);
  // Throws in place of returning a reply, as a fetch does when no connection comes about. The walk
  // must turn this into a code and a message and let nothing escape.
  rig.upstream.fetch = [](const std::string&, std::stop_token) -> UpstreamReply {
    throw UpstreamFault("cannot reach https://www.okx.com/api/v5/market/candles");
  };
  rig.upstream.offline_hint = "scripts/run --demo serves synthetic candles offline";
  std::vector<std::string> out;
  const PagingResult result = rig.walk("BTC-USDT", 5, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(result.code, UPSTREAM_FAULT_CODE);
  EXPECT_EQ(result.msg,
            "OKX could not be reached: cannot reach https://www.okx.com/api/v5/market/candles; "
            "scripts/run --demo serves synthetic candles offline");
}

TEST(RateBudget, PacesCallsBelowTheLimitAndRefusesWithoutWaitingWhileBarred) {
  TestClock clock(NOW);
  // The budget starts full, so two units go at once. At 4 a second a unit takes 250 ms: the third
  // waits 250 ms, and two more wait 500 ms, 750 ms in all.
  RateBudget budget(BudgetShape{2, 4}, clock);  // 2 units, 4 a second
  EXPECT_EQ(budget.take(1), std::nullopt);
  EXPECT_EQ(budget.take(1), std::nullopt);
  EXPECT_EQ(clock.slept(), 0);
  EXPECT_EQ(budget.take(1), std::nullopt);
  EXPECT_EQ(clock.slept(), 250);
  EXPECT_EQ(budget.take(2), std::nullopt);
  EXPECT_EQ(clock.slept(), 750);

  budget.bar_until(clock.now_ms() + 30'000);
  budget.bar_until(clock.now_ms() + 1'000);  // a shorter bar changes nothing
  // Under a bar take() gives back the time at which it ends and returns at once; the sum of sleeps
  // below stays at 750.
  EXPECT_EQ(budget.take(1), clock.now_ms() + 30'000);
  EXPECT_EQ(clock.slept(), 750);
  clock.advance(30'000);
  // The clock stands exactly at the end of the bar, which already counts as free.
  EXPECT_EQ(budget.barred_until(), std::nullopt);
  EXPECT_EQ(budget.take(1), std::nullopt);
}

// Reads a flight to its end through ReplyStream; returns the whole reply.
std::string read_reply(std::shared_ptr<Flight> flight) {
  // When no row arrives for 50 ms, next() gives a space. Such spaces stay in the returned text, so
  // replies are to be compared as JSON.
  ReplyStream stream(std::move(flight), std::chrono::milliseconds(50));
  std::string reply;
  while (!stream.ended()) reply += stream.next();
  return reply;
}

TEST(FetchCoalescing, ABurstOfIdenticalRequestsCostsOneUpstreamFetch) {
  const auto history = test::fake_history(FORMING_START, HOUR, 2000);
  test::FakeExchange fake("BTC-USDT-SWAP", history);
  // Slows each page, so the first walk is still under way when the other clients ask.
  fake.set_delay_ms(30);
  MarketSourceConfig config;
  config.exchange = &binance_exchange();
  config.origin = "http://fake";
  config.fetch = direct_fetch(fake);
  MarketSource source(std::move(config));
  const Query query = {{"instId", "BTC-USDT-SWAP"}, {"bar", "1H"}, {"limit", "1500"}};

  constexpr int CLIENTS = 40;
  std::vector<std::string> replies(CLIENTS);
  std::vector<std::thread> clients;
  std::atomic<int> ready = 0;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.emplace_back([&, i] {
      // Each client waits until all 40 have started, so that the requests fall together and do not
      // follow one another.
      ++ready;
      while (ready < CLIENTS) std::this_thread::yield();
      MarketSource::Answer answer = source.answer(query);
      ASSERT_TRUE(answer.flight);
      // The list has its full size before the threads start and each writes its own entry, so no
      // lock is needed.
      replies[i] = read_reply(answer.flight);
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(source.walks(), 1u);
  EXPECT_EQ(fake.calls(), 2u);  // 1,000 and 500 rows
  const json first = json::parse(replies[0]);
  EXPECT_EQ(first.at("data").size(), 1500u);
  EXPECT_EQ(first.at("code"), "0");
  // Keep-alive spaces may differ; the JSON may not.
  for (const std::string& reply : replies) EXPECT_TRUE(json::parse(reply) == first);
}

TEST(MarketSource, RefusesMalformedRequestsAtOnceWithTheReason) {
  test::FakeExchange fake("BTC-USDT", {});
  MarketSourceConfig config;
  config.exchange = &okx_exchange();
  config.fetch = direct_fetch(fake);
  config.cap = 100;
  MarketSource source(std::move(config));
  struct Case {
    Query query;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{{"instId", "BTC-USDT"}, {"bar", "7m"}, {"limit", "10"}}, "interval '7m' is not offered"},
      {{{"instId", "BTC-USDT"}, {"bar", "1h"}, {"limit", "10"}}, "interval '1h' is not offered"},
      {{{"instId", "BTC-USD"}, {"bar", "1H"}, {"limit", "10"}}, "instId 'BTC-USD' is not valid"},
      {{{"instId", "BTC-USDT"}, {"bar", "1H"}, {"limit", "101"}}, "from 1 to 100"},
      // A long value is quoted cut to 40 bytes, never inside a character.
      {{{"instId", "BTC-USDT"}, {"bar", "1H"}, {"limit", std::string(50, '7') + "x"}},
       "limit '" + std::string(40, '7') + "...' is not a whole number"},
      {{{"instId", "BTC-USDT"}, {"bar", std::string(39, 'x') + "\xC3\xA9yyyy"}, {"limit", "10"}},
       "interval '" + std::string(39, 'x') + "...' is not offered"},
  };
  for (const Case& c : cases) {
    const MarketSource::Answer answer = source.answer(c.query);
    ASSERT_TRUE(answer.refusal);
    EXPECT_EQ(answer.refusal->status, 400);
    const json body = json::parse(answer.refusal->body);
    EXPECT_EQ(body.at("data"), json::array());
    EXPECT_THAT(body.at("msg").get<std::string>(), HasSubstr(c.reason));
  }
  EXPECT_EQ(fake.calls(), 0u);
}

TEST(StreamedReply, TheHeadGoesOutAtOnceSpacesKeepTheLineBusyAndTheEndIsValidJson) {
  auto flight = std::make_shared<Flight>();
  ReplyStream stream(flight, std::chrono::milliseconds(20));
  EXPECT_EQ(stream.next(), R"({"data":[)");
  // Nothing has been added for 20 ms, so one space goes out. JSON allows it between the bracket
  // and the first row.
  EXPECT_EQ(stream.next(), " ");
  flight->add("[1]");
  flight->add("[2]");
  // Rows that are waiting go out together, separated by commas.
  EXPECT_EQ(stream.next(), "[1],[2]");
  flight->add("[3]");
  // Finished while a row is still unread: the next piece has to hold that row, led by a comma
  // because others went before it, and then the closing fields.
  flight->finish("50011", "OKX limits requests; try again in 3 s");
  EXPECT_EQ(stream.next(),
            R"(,[3]],"code":"50011","msg":"OKX limits requests; try again in 3 s"})");
  EXPECT_TRUE(stream.ended());
  // Reading past the end gives an empty piece and does not wait.
  EXPECT_EQ(stream.next(), "");

  // gzip pieces are flushed: each one decodes on its own as it arrives.
  GzipStream gzip;
  // False says that more will follow. The compressor would normally hold back so short a text; the
  // check below wants bytes at once.
  std::string packed = gzip.compress(R"({"data":[)", false);
  EXPECT_FALSE(packed.empty());
  packed += gzip.compress(" ", false);
  packed += gzip.compress("]}", true);
  // The two bytes that open a gzip stream. The pieces form one stream, so they stand at the very
  // front.
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
}

// The service over HTTPS with the fake exchange on the loopback.
class ServedSource : public ::testing::Test {
 protected:
  // silence_ms is how long the service waits for the exchange; the client's own patience is given
  // to get().
  void start(test::FakeExchange& fake, long silence_ms = 8000) {
    certs_ = test::make_test_certificates(dir_.path());
    MarketSourceConfig source;
    source.exchange = &okx_exchange();
    source.origin = fake.serve();
    source.fetch = make_http_fetch("", silence_ms);
    source.store = std::make_shared<SqliteStore>(dir_.path() / "c.sqlite");
    ServerConfig config;
    config.cert_file = certs_.server_cert.string();
    config.key_file = certs_.server_key.string();
    config.market = std::make_shared<MarketSource>(std::move(source));
    // Shorter than the least patience a client has here, 300 ms, so a space arrives in time.
    config.keep_alive = std::chrono::milliseconds(100);
    // The log is written on a thread of the server while the test reads it, hence the lock. It is
    // released before the notification, so the woken reader does not run into it.
    server_ = make_server(config, [this](const std::string& line) {
      {
        const std::lock_guard lock(mutex_);
        log_.push_back(line);
      }
      logged_.notify_all();
    });
    // Bound before the thread starts, so port_ is known when start() returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  void TearDown() override {
    // Stopping makes listen_after_bind() return; without it the join would not end. The server is
    // null if a test never called start().
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  HttpsResponse get(const std::string& query, long silence_ms) {
    HttpsOptions options;
    // The server's certificate comes from an authority made for the test, which the client would
    // not otherwise accept.
    options.extra_ca_file = certs_.ca_cert.string();
    options.silence_timeout_ms = silence_ms;
    return https_get("https://127.0.0.1:" + std::to_string(port_) + "/csv/coin?" + query, options);
  }
  // The request log's first line; the server writes it just after the
  // reply's last byte, so it may come a moment after the client is done.
  std::string first_log_line() {
    std::unique_lock lock(mutex_);
    // Gives up after five seconds with an empty text, so a missing line fails the check and does
    // not hang the test.
    logged_.wait_for(lock, std::chrono::seconds(5), [this] { return !log_.empty(); });
    return log_.empty() ? "" : log_.front();
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  std::unique_ptr<HttpsServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<std::string> log_;
};

TEST_F(ServedSource, SlowPagesReachAClientThatWaitsLessThanAPageForEachByte) {
  test::FakeExchange fake("BTC-USDT", test::fake_history(FORMING_START, HOUR, 500));
  fake.set_delay_ms(400);
  start(fake);
  // Three pages of 400 ms each; the client gives up after 300 ms of silence.
  const HttpsResponse response = get("instId=BTC-USDT&bar=1H&limit=500", 300);
  EXPECT_EQ(response.status, 200);
  // Compression is on, so the spaces help only because each is flushed through the compressor on
  // its own.
  EXPECT_EQ(response.head.field("Content-Encoding"), "gzip");
  const json body = json::parse(response.body);
  EXPECT_EQ(body.at("code"), "0");
  EXPECT_EQ(body.at("data").size(), 500u);
  EXPECT_EQ(fake.calls(), 3u);
  // The log gives the status and the number of rows sent.
  EXPECT_THAT(first_log_line(), HasSubstr("200 500 rows"));
}

TEST_F(ServedSource, ASilentExchangeEndsTheReplyWithTheReasonInsteadOfHangingUp) {
  test::FakeExchange fake("BTC-USDT", test::fake_history(FORMING_START, HOUR, 500));
  start(fake, /*silence_ms=*/300);
  fake.queue({200, "", {}, 0});
  fake.queue({200, "", {}, 2000});  // the second page falls silent
  const HttpsResponse response = get("instId=BTC-USDT&bar=1H&limit=400", 5000);
  const json body = json::parse(response.body);
  EXPECT_EQ(body.at("data").size(), 300u);
  EXPECT_EQ(body.at("code"), UPSTREAM_FAULT_CODE);
  EXPECT_THAT(body.at("msg").get<std::string>(), HasSubstr("127.0.0.1"));

  // The silence is remembered: the next request, for a series the store
  // lacks, is answered at once with the reason and without a call.
  const std::size_t calls = fake.calls();
  const json next = json::parse(get("instId=BTCX-USDT&bar=1H&limit=10", 5000).body);
  EXPECT_EQ(next.at("data"), json::array());
  EXPECT_EQ(next.at("msg"), body.at("msg"));
  EXPECT_EQ(fake.calls(), calls);
}

TEST_F(ServedSource, AShortRetryAfterIsWaitedWithinTheReplyWhichStaysBusyMeanwhile) {
  test::FakeExchange fake("BTC-USDT", test::fake_history(FORMING_START, HOUR, 500));
  start(fake);
  fake.queue(
      {429, R"({"code":"50011","msg":"Too Many Requests","data":[]})", {{"Retry-After", "1"}}, 0});
  // The client gives up after 300 ms without a byte; the bar lasts 1 s.
  const json body = json::parse(get("instId=BTC-USDT&bar=1H&limit=400", 300).body);
  EXPECT_EQ(body.at("code"), "0");
  EXPECT_EQ(body.at("data").size(), 400u);
}

}  // namespace
}  // namespace kd::candles
