// The walk engine under load and faults: readers of one walk per series,
// readers leaving, the exchange's failures remembered, bars and deadlines,
// pages on their way at once, and warm replies that never wait for the
// exchange; against the fake exchange, called directly or on the loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "candles/binance_exchange.h"
#include "candles/candle_paging.h"
#include "candles/market_source.h"
#include "candles/okx_exchange.h"
#include "candles/rate_budget.h"
#include "candles/sqlite_store.h"
#include "candles/streamed_reply.h"
#include "candles/upstream_fetch.h"
#include "services/service_test_doubles.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"

namespace kd::candles {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;

constexpr std::int64_t HOUR = 3'600'000;
constexpr std::int64_t FORMING_START = 1700002800000;
constexpr std::int64_t NOW = FORMING_START + 15 * 60'000;

using test::TestClock;

// The fake called directly (the URL's origin dropped), counting the calls
// on their way at once and the most there ever were.
struct DirectFetch {
  explicit DirectFetch(test::FakeExchange& fake) : fake(fake) {}
  HttpFetch fetch() {
    return [this](const std::string& url, std::stop_token) {
      const int now = ++in_flight;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      const test::FakeReply reply = fake.answer(url.substr(url.find('/', 8)));
      --in_flight;
      if (reply.status == 0) throw UpstreamFault("nothing arrived within 8 s");
      return test::upstream_reply(reply);
    };
  }
  test::FakeExchange& fake;
  std::atomic<int> in_flight = 0;
  std::atomic<int> most = 0;
};

std::int64_t start_of(const std::string& row) {
  const json parsed = json::parse(row);
  return parsed[0].is_string() ? std::stoll(parsed[0].get<std::string>())
                               : parsed[0].get<std::int64_t>();
}

std::vector<std::int64_t> starts_of(const std::vector<std::string>& rows) {
  std::vector<std::int64_t> starts;
  for (const std::string& row : rows) starts.push_back(start_of(row));
  return starts;
}

std::vector<std::int64_t> newest_starts(const std::vector<test::FakeCandle>& history,
                                        std::size_t limit) {
  std::vector<std::int64_t> starts;
  for (auto it = history.rbegin(); it != history.rend() && starts.size() < limit; ++it) {
    starts.push_back(it->start_ms);
  }
  return starts;
}

// One exchange behind page_candles with the movable clock, a store, the
// failure memory and separate budgets where the exchange has them.
class Rig {
 public:
  Rig(const Exchange& exchange, std::vector<test::FakeCandle> history)
      : fake("BTC-USDT", std::move(history)),
        direct(fake),
        budget(exchange.budget(), clock),
        history_budget(exchange.history_budget().value_or(exchange.budget()), clock),
        health(clock),
        store(std::make_shared<SqliteStore>(dir_.path() / "candles.sqlite")),
        upstream{exchange, "http://fake", direct.fetch(), budget} {
    if (exchange.history_budget()) upstream.history_budget = &history_budget;
    upstream.health = &health;
  }

  PagingResult walk(std::size_t limit, std::vector<std::string>* out, const char* bar = "1H") {
    out->clear();
    return page_candles(upstream, *store, &forming, clock, *parse_instrument("BTC-USDT"),
                        *find_interval(bar), limit,
                        [out](const std::string& row) { out->push_back(row); });
  }

 private:
  test::TempDir dir_;

 public:
  TestClock clock{NOW};
  test::FakeExchange fake;
  DirectFetch direct;
  RateBudget budget;
  RateBudget history_budget;
  UpstreamHealth health;
  std::shared_ptr<CandleStore> store;
  FormingCandles forming;
  Upstream upstream;
};

TEST(WalkReaders, EachReaderTakesItsLimitInBatchesAndTheEndOrTheNoteSoFar) {
  struct Case {
    std::size_t limit;
    std::vector<std::size_t> batches;  // rows added, one batch each
    bool finished;                     // the walk has ended
    std::size_t rows;                  // the reader reads
    bool reader_done;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {2, {3}, false, 2, true, "so far"},  // satisfied before the end: the note
      {10, {3, 4}, false, 7, false, ""},  {10, {3, 4}, true, 7, true, "end"},
      {5, {5}, true, 5, true, "end"},     {2000, {1000}, false, 1000, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    int wakes = 0;
    {
      // All outlive the walk, which the coalescer's end waits for.
      std::shared_ptr<Flight> reader;
      std::promise<void> filled;
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      FetchCoalescer coalescer;
      reader = coalescer.join("s", c.limit, [&](WalkRows& walk) {
        for (std::size_t batch : c.batches) walk.add(std::vector<std::string>(batch, "[1]"));
        walk.note("0", "so far");
        if (c.finished) walk.finish("0", "end");
        filled.set_value();
        released.wait();
      });
      filled.get_future().wait();
      const Flight::Progress got = reader->read_from(0, std::numeric_limits<std::size_t>::max());
      EXPECT_EQ(got.rows.size(), c.rows);
      EXPECT_EQ(got.finished, c.reader_done);
      if (c.reader_done) {
        EXPECT_EQ(got.msg, c.msg);
      }
      EXPECT_EQ(reader->read_from(1, 1).rows.size(), 1u);
      // Woken at once when nothing more will come, else once the walk ends.
      reader->notify_from(c.rows, [&wakes] { ++wakes; });
      EXPECT_EQ(wakes, c.reader_done ? 1 : 0);
      release.set_value();
    }
    EXPECT_EQ(wakes, 1);
  }
}

TEST(WalkReaders, OneWalkPerSeriesWhateverTheLimitsAndTheLargerNeedExtendsIt) {
  const auto history = test::fake_history(FORMING_START, HOUR, 5000);
  struct Case {
    const Exchange* exchange;
    std::vector<std::size_t> limits;
  };
  const std::vector<Case> cases = {
      {&okx_exchange(), {500, 1000, 1500, 2000}},
      {&binance_exchange(), {2000, 500}},
      {&binance_exchange(), {4000, 4000, 1, 3500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange->name()) + " " + std::to_string(c.limits.front()));
    // The calls of the largest limit alone, on a source of its own.
    std::size_t alone_calls = 0;
    {
      test::FakeExchange fake("BTC-USDT", history);
      DirectFetch direct(fake);
      MarketSource source({c.exchange, "http://fake", "", direct.fetch(), nullptr, &system_clock(),
                           DEFAULT_CAP, false});
      const std::size_t largest = *std::max_element(c.limits.begin(), c.limits.end());
      auto flight =
          source.answer({{"instId", "BTC-USDT"}, {"bar", "1H"}, {"limit", std::to_string(largest)}})
              .flight;
      while (!flight->wait_from(0, std::chrono::seconds(10)).finished) {
      }
      alone_calls = fake.calls();
    }
    test::FakeExchange fake("BTC-USDT", history);
    fake.set_delay_ms(40);  // the readers join while the first page is on its way
    DirectFetch direct(fake);
    MarketSource source({c.exchange, "http://fake", "", direct.fetch(), nullptr, &system_clock(),
                         DEFAULT_CAP, false});
    std::vector<std::shared_ptr<Flight>> readers;
    for (std::size_t limit : c.limits) {
      readers.push_back(
          source.answer({{"instId", "BTC-USDT"}, {"bar", "1H"}, {"limit", std::to_string(limit)}})
              .flight);
    }
    std::vector<std::size_t> pieces(readers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < readers.size(); ++i) {
      threads.emplace_back([&, i] {
        std::vector<std::string> rows;
        for (bool done = false; !done; ++pieces[i]) {
          Flight::Progress got = readers[i]->wait_from(rows.size(), std::chrono::seconds(10));
          rows.insert(rows.end(), got.rows.begin(), got.rows.end());
          done = got.finished;
          if (done) {
            EXPECT_EQ(got.code, "0");
          }
        }
        EXPECT_EQ(starts_of(rows), newest_starts(history, c.limits[i]));
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(source.walks(), 1u);
    EXPECT_EQ(fake.calls(), alone_calls);
    // Rows come in batches, a page or a stored range each, not row by row.
    for (std::size_t count : pieces) EXPECT_LE(count, alone_calls + 2);
  }
}

TEST(WalkReaders, AWalkWhoseReadersHaveAllGoneStopsAndGivesBackItsPlaceInTheBudget) {
  const auto history = test::fake_history(FORMING_START, HOUR, 20'000);
  test::FakeExchange fake("BTC-USDT", history);
  fake.set_delay_ms(20);
  DirectFetch direct(fake);
  MarketSource source({&okx_exchange(), "http://fake", "", direct.fetch(), nullptr, &system_clock(),
                       20'000, false});
  const Query query = {{"instId", "BTC-USDT"}, {"bar", "1H"}, {"limit", "20000"}};
  {
    auto first = source.answer(query).flight;
    auto second = source.answer(query).flight;
    EXPECT_FALSE(first->wait_from(0, std::chrono::seconds(10)).rows.empty());
  }
  // Both readers are gone: the walk ends well before its 200 pages.
  for (int i = 0; i < 500 && source.running_walks() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(source.running_walks(), 0u);
  const std::size_t calls = fake.calls();
  EXPECT_LT(calls, 40u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fake.calls(), calls);

  // A caller that stops while waiting gives its units back: the next one
  // waits only for its own.
  TestClock clock{NOW};
  RateBudget budget(BudgetShape{1, 1}, clock);
  EXPECT_EQ(budget.take(1), std::nullopt);
  std::stop_source gone;
  gone.request_stop();
  EXPECT_EQ(budget.take(1, gone.get_token()), std::nullopt);
  EXPECT_EQ(clock.slept(), 0);
  EXPECT_EQ(budget.take(1), std::nullopt);
  EXPECT_EQ(clock.slept(), 1000);
  // A background refresh never takes what a waiting call needs.
  EXPECT_FALSE(budget.try_take(1));
  clock.advance(1000);
  EXPECT_TRUE(budget.try_take(1));
}

// A clock whose waits end only when the test moves it on (or they are
// stopped), so several callers can wait on it at once.
class ManualClock : public Clock {
 public:
  std::int64_t now_ms() override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_ms(std::int64_t ms) override { wait_ms(ms, {}); }
  bool wait_ms(std::int64_t ms, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    const std::int64_t until = now_ + ms;
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return now_ >= until; });
    --waiting_;
    return !stop.stop_requested();
  }
  void advance(std::int64_t ms) {
    {
      const std::lock_guard lock(mutex_);
      now_ += ms;
    }
    changed_.notify_all();
  }
  // Waits until `count` callers wait on the clock.
  void await_waiting(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::int64_t now_ = NOW;
  int waiting_ = 0;
};

TEST(RateBudgetQueue, ACallerThatGivesUpMovesThoseBehindItForward) {
  ManualClock clock;
  RateBudget budget(BudgetShape{1, 1}, clock);  // 1 unit, 1 a second
  ASSERT_EQ(budget.take(1), std::nullopt);
  std::stop_source gone;
  auto ahead = std::async(std::launch::async, [&] { return budget.take(1, gone.get_token()); });
  clock.await_waiting(1);
  auto behind = std::async(std::launch::async, [&] { return budget.take(1); });
  clock.await_waiting(2);
  // The one ahead leaves: the one behind needs one second, not two.
  gone.request_stop();
  EXPECT_EQ(ahead.get(), std::nullopt);
  clock.await_waiting(1);
  clock.advance(1000);
  ASSERT_EQ(behind.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(behind.get(), std::nullopt);
}

// Two budgets over one ledger stand for two instances over one database.
TEST(RateBudgetQueue, BudgetsOverOneLedgerShareItsTokensAndItsBar) {
  ManualClock clock;
  const BudgetShape shape{2, 1};  // 2 units, 1 a second
  const auto ledger = std::make_shared<LocalLedger>(shape, clock);
  RateBudget one(shape, clock, ledger);
  RateBudget other(shape, clock, ledger);
  ASSERT_EQ(one.take(1), std::nullopt);
  ASSERT_EQ(other.take(1), std::nullopt);
  // The bucket is empty for both: a background refresh finds no room in
  // either, and a call in the other waits.
  EXPECT_FALSE(one.try_take(1));
  EXPECT_FALSE(other.try_take(1));
  auto waiting = std::async(std::launch::async, [&] { return other.take(1); });
  clock.await_waiting(1);
  // A bar that the one meets reaches the other's waiting call: once its
  // units have refilled it is refused instead of calling, and takes nothing.
  one.bar_until(clock.now_ms() + 30'000);
  clock.advance(1000);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), clock.now_ms() + 29'000);
  EXPECT_EQ(other.take(1), clock.now_ms() + 29'000);
  clock.advance(29'000);
  EXPECT_EQ(one.barred_until(), std::nullopt);
  // One bucket for both, full again after the bar.
  EXPECT_TRUE(one.try_take(1));
  EXPECT_TRUE(other.try_take(1));
  EXPECT_FALSE(one.try_take(1));
}

TEST(ExchangeDown, RememberedPerExchangeAnsweredFromTheStoreAndProbedAfterAShortWait) {
  struct Case {
    std::string name;
    test::FakeReply fault;
    std::string reason;
    bool remembered = true;
  };
  const std::vector<Case> cases = {
      {"silent", {0, "", {}, 0}, "OKX could not be reached: nothing arrived within 8 s"},
      // An error answered in JSON concerns that request, not the exchange.
      {"request error",
       {200, R"({"code":"51000","msg":"Parameter bar error","data":[]})", {}, 0},
       "OKX answered code 51000: Parameter bar error (HTTP 200)",
       false},
      {"bad gateway",
       {502, "<html>502 Bad Gateway</html>", {}, 0},
       "OKX sent a reply that is not JSON (HTTP 502)"},
      {"unavailable",
       {503, R"({"code":"50001","msg":"Service temporarily unavailable","data":[]})", {}, 0},
       "OKX answered code 50001: Service temporarily unavailable (HTTP 503)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto history = test::fake_history(FORMING_START, HOUR, 600);
    Rig rig(okx_exchange(), history);
    std::vector<std::string> warm;
    rig.walk(400, &warm);

    rig.clock.advance(60'000);  // the forming candle is stale
    rig.fake.queue(c.fault);
    std::vector<std::string> out;
    std::size_t calls = rig.fake.calls();
    PagingResult result = rig.walk(400, &out);
    EXPECT_EQ(rig.fake.calls(), calls + 1);
    EXPECT_EQ(result.code, UPSTREAM_FAULT_CODE);
    EXPECT_EQ(result.msg, c.reason + " (the candles sent come from the cache)");
    EXPECT_EQ(out, std::vector<std::string>(warm.begin() + 1, warm.end()));
    if (!c.remembered) {
      EXPECT_EQ(rig.walk(400, &out).code, "0");
      EXPECT_EQ(rig.fake.calls(), calls + 2);
      continue;
    }

    // Remembered: no call, the same reason, for any series of the exchange.
    rig.clock.advance(1000);
    result = rig.walk(400, &out);
    EXPECT_EQ(rig.fake.calls(), calls + 1);
    EXPECT_EQ(result.msg, c.reason + " (the candles sent come from the cache)");
    result = rig.walk(10, &out, "15m");
    EXPECT_EQ(rig.fake.calls(), calls + 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(result.msg, c.reason);

    // After the short wait one call probes, and the exchange is back.
    rig.clock.advance(UpstreamHealth::PROBE_AFTER_MS);
    result = rig.walk(400, &out);
    EXPECT_EQ(result.code, "0");
    EXPECT_EQ(result.msg, "");
    EXPECT_EQ(starts_of(out), newest_starts(history, 400));
    EXPECT_EQ(rig.fake.calls(), calls + 2);
  }
}

TEST(ExchangeBars, ShortRetryAfterIsWaitedLongOnesAnsweredAndCutToAFewMinutes) {
  struct Case {
    std::string retry_after;
    bool waited;
    std::string reason;  // when not waited
    std::int64_t barred_ms;
  };
  const std::vector<Case> cases = {
      {"1", true, "", 0},
      {"5", true, "", 0},
      {"6", false, "Binance limits requests; try again in 6 s", 6000},
      {"999999", false, "Binance limits requests; try again in 300 s", LONGEST_BAR_MS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    const auto history = test::fake_history(FORMING_START, HOUR, 3000);
    Rig rig(binance_exchange(), history);
    // The empty cache's first page is refused, then the exchange serves.
    rig.fake.queue({429, "{}", {{"Retry-After", c.retry_after}}, 0});
    std::vector<std::string> out;
    PagingResult result = rig.walk(2500, &out);
    if (c.waited) {
      EXPECT_EQ(result.code, "0");
      EXPECT_EQ(starts_of(out), newest_starts(history, 2500));
      EXPECT_EQ(rig.clock.slept(), std::stoll(c.retry_after) * 1000);
      continue;
    }
    EXPECT_EQ(result.code, LIMITED_CODE);
    EXPECT_EQ(result.msg, c.reason);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(rig.clock.slept(), 0);
    // The bar ends when it says, and at the latest after a few minutes;
    // once its rest is short, it is waited out within the walk.
    const std::size_t calls = rig.fake.calls();
    rig.clock.advance(c.barred_ms - 6000);
    EXPECT_EQ(rig.walk(10, &out).msg, "Binance limits requests; try again in 6 s");
    EXPECT_EQ(rig.fake.calls(), calls);
    rig.clock.advance(1000);
    EXPECT_EQ(rig.walk(10, &out).code, "0");
    EXPECT_EQ(rig.clock.slept(), 5000);
  }
}

TEST(UpstreamDeadline, AReplyTricklingInIsCutOffAtTheTotalDeadline) {
  test::FakeExchange fake("BTC-USDT", test::fake_history(FORMING_START, HOUR, 50));
  const std::string origin = fake.serve();
  // A byte every 20 ms, never silent for the 1 s silence time-out.
  fake.queue({200, "", {}, 0, 20});
  const HttpFetch fetch = make_http_fetch("", 1000, 300);
  const std::string url = origin + "/api/v5/market/candles?instId=BTC-USDT&bar=1H&limit=50";
  try {
    fetch(url, {});
    ADD_FAILURE() << "the trickle was read to its end";
  } catch (const UpstreamFault& fault) {
    EXPECT_THAT(fault.what(), StartsWith("no complete reply within 300 ms from " + origin));
  }
  // The next call, answered at once, is read in full.
  EXPECT_EQ(json::parse(fetch(url, {}).body).at("data").size(), 50u);
}

TEST(ConcurrentPages, PagesWithKnownBoundsGoAtOnceWithinTheBudgetAndGapsStayGaps) {
  struct Case {
    const Exchange* exchange;
    const char* bar;
    std::size_t limit;
    std::size_t history_rows;  // OKX's history page (0: the fake's 100)
    bool concurrent;
    // Pages whose newest hours a gap takes: a page that starts older than
    // its range does not vouch for the hours above, so they are asked again.
    std::size_t asked_again;
  };
  const std::vector<Case> cases = {
      {&binance_exchange(), "1H", 12'000, 0, true, 0},
      {&okx_exchange(), "1H", 3000, 0, true, 0},
      {&okx_exchange(), "1H", 3000, 300, true, 1},
      // Months' bounds are not known ahead: one page after the other.
      {&okx_exchange(), "1M", 400, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange->name()) + " " + c.bar + " " + std::to_string(c.limit));
    const Interval& interval = *find_interval(c.bar);
    const bool months = interval.calendar == Calendar::month;
    auto history = test::fake_history(candle_start(interval, candle_index(interval, NOW)),
                                      interval.length_ms, c.limit + (months ? 50 : 500));
    if (months) {
      // Month starts, oldest first.
      for (std::size_t i = 0; i < history.size(); ++i) {
        const auto back = static_cast<std::int64_t>(history.size() - 1 - i);
        history[i].start_ms = candle_start(interval, candle_index(interval, NOW) - back);
      }
    } else {
      // Hours without trades, inside and across page bounds.
      history.erase(history.begin() + 1000, history.begin() + 1450);
      history.erase(history.begin() + 2000, history.begin() + 2010);
    }
    Rig rig(*c.exchange, history);
    if (c.history_rows != 0) rig.fake.set_history_rows(c.history_rows);
    rig.fake.set_delay_ms(5);
    std::vector<std::string> out;
    const PagingResult result = rig.walk(c.limit, &out, c.bar);
    EXPECT_EQ(result.code, "0");
    EXPECT_EQ(starts_of(out), newest_starts(history, c.limit));
    EXPECT_LE(rig.direct.most.load(), static_cast<int>(PAGES_IN_FLIGHT));
    EXPECT_EQ(rig.direct.most.load() > 1, c.concurrent);

    // The same again comes from the store, but for the newest candles and
    // the hours above a page that a gap starts.
    rig.clock.advance(10'000);
    const std::size_t calls = rig.fake.calls();
    std::vector<std::string> again;
    rig.walk(c.limit, &again, c.bar);
    EXPECT_EQ(again, out);
    EXPECT_EQ(rig.fake.calls(), calls + 1 + c.asked_again);
  }

  // OKX's history pages are paced by their own budget, not the candles one.
  const auto history = test::fake_history(FORMING_START, HOUR, 3000);
  Rig rig(okx_exchange(), history);
  std::vector<std::string> out;
  rig.walk(3000, &out);
  EXPECT_GT(rig.clock.slept(), 0);
  EXPECT_TRUE(rig.budget.try_take(okx_exchange().budget().capacity - 1));
}

TEST(FormingCandles, EveryCandleNotClosedYetIsSentAndOnlyClosedOnesAreStored) {
  // The exchange still marks the candle that just ended as forming (OKX's
  // confirm lags), or its clock runs a few seconds ahead of this one, past
  // the end of the candle this one calls forming.
  struct Case {
    const Exchange* exchange;
    std::int64_t newest_start;
    std::size_t unclosed;  // the newest candles the exchange marks forming
    std::int64_t now;      // this service's clock
    std::int64_t stored_hi;
  };
  const std::int64_t ahead = FORMING_START + HOUR - 2'000;
  const std::vector<Case> cases = {
      {&okx_exchange(), FORMING_START, 2, NOW, FORMING_START - HOUR},
      {&okx_exchange(), FORMING_START + HOUR, 1, ahead, FORMING_START},
      {&binance_exchange(), FORMING_START, 2, NOW, FORMING_START - HOUR},
      {&binance_exchange(), FORMING_START + HOUR, 1, ahead, FORMING_START},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange->name()) + " " + std::to_string(c.unclosed));
    auto history = test::fake_history(c.newest_start, HOUR, 30);
    for (std::size_t i = 0; i < c.unclosed; ++i) history[history.size() - 1 - i].forming = true;
    Rig rig(*c.exchange, history);
    rig.clock.advance(c.now - NOW);
    std::vector<std::string> out;
    rig.walk(30, &out);
    EXPECT_EQ(starts_of(out), newest_starts(history, 30));
    const std::string series =
        series_key(*c.exchange, *parse_instrument("BTC-USDT"), *find_interval("1H"));
    ASSERT_EQ(rig.store->ranges(series).size(), 1u);
    EXPECT_EQ(rig.store->ranges(series).front().hi, c.stored_hi);
    EXPECT_TRUE(rig.store->candles(series, c.stored_hi, c.newest_start + HOUR, 5).empty());
  }
}

TEST(WarmReplies, ComeFromTheStoreAtOnceWhileTheFormingCandleIsRefreshedInTheBackground) {
  const auto history =
      test::fake_history(candle_start(*find_interval("1m"),
                                      candle_index(*find_interval("1m"), system_clock().now_ms())),
                         60'000, 3000);
  test::TempDir dir;
  test::FakeExchange fake("BTC-USDT", history);
  DirectFetch direct(fake);
  MarketSource source({&okx_exchange(), "http://fake", "", direct.fetch(),
                       std::make_shared<SqliteStore>(dir.path() / "c.sqlite"), &system_clock(),
                       DEFAULT_CAP, true});
  const Query query = {{"instId", "BTC-USDT"}, {"bar", "1m"}, {"limit", "2000"}};
  const auto read = [&] {
    ReplyStream stream(source.answer(query).flight, std::chrono::milliseconds(100));
    std::string reply;
    while (!stream.ended()) reply += stream.next();
    return json::parse(reply);
  };
  const json cold = read();
  ASSERT_EQ(cold.at("data").size(), 2000u);

  // The exchange falls silent: a warm reply makes no call and waits for none.
  const std::size_t calls = fake.calls();
  fake.set_delay_ms(3000);
  const json warm = read();
  EXPECT_EQ(warm, cold);
  EXPECT_EQ(fake.calls(), calls);

  // Meanwhile the series' forming candle is refreshed in the background.
  fake.set_delay_ms(0);
  for (int i = 0; i < 100 && fake.calls() == calls; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(fake.calls(), calls);
  EXPECT_THAT(fake.targets()[calls], HasSubstr("/market/candles?"));
}

}  // namespace
}  // namespace kd::candles
