// One walk per series across instances, as one instance's walk sees it: a
// walk that finds its series' lease held elsewhere calls nothing, serves
// what the holder stores as it lands, and once the lease is free goes on
// from where the store ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "candles/candle_paging.h"
#include "candles/okx_exchange.h"
#include "candles/sqlite_store.h"
#include "services/loopback_walk.h"
#include "services/service_test_doubles.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"

namespace kd::candles {
namespace {

using test::FORMING_START;
using test::HOUR;
using test::NOW;

// Leases that another instance holds until the test frees them.
class LeasesHeldElsewhere : public SeriesLeases {
 public:
  std::unique_ptr<Lease> try_take(const std::string& series) override {
    return free_ ? OneInstanceLeases().try_take(series) : nullptr;
  }
  std::int64_t poll_ms() const override { return 5; }
  void free() { free_ = true; }

 private:
  std::atomic<bool> free_ = false;
};

// Forming candles shared in memory by the instances of a test.
class MemoryForming : public FormingShare {
 public:
  bool claim(const std::string&, std::int64_t) override { return true; }
  std::optional<FormingEntry> get(const std::string& series) override {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(series);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void put(const std::string& series, const FormingEntry& entry) override {
    const std::lock_guard lock(mutex_);
    entries_[series] = entry;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, FormingEntry> entries_;
};

// A test clock whose waits take a little real time, so that a walk that
// looks again and again for the lease does not race its time ahead.
class PacedClock : public test::TestClock {
 public:
  using TestClock::TestClock;
  bool wait_ms(std::int64_t ms, std::stop_token stop) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, 20)));
    advance(ms);
    return !stop.stop_requested();
  }
};

// One instance's side of a series: its own exchange calls, budgets and
// forming candles, over the store and the forming candles all share.
struct Instance {
  Instance(const std::vector<test::FakeCandle>& history, FormingShare& share, SeriesLeases* leases)
      : fake("BTC-USDT", history),
        budget(okx_exchange().budget(), clock),
        history_budget(*okx_exchange().history_budget(), clock),
        forming(FormingCandles::FRESH_MS, &share),
        upstream{okx_exchange(), "http://fake",
                 [this](const std::string& url, std::stop_token) {
                   return test::upstream_reply(fake.answer(url.substr(url.find('/', 8))));
                 },
                 budget} {
    upstream.history_budget = &history_budget;
    upstream.leases = leases;
  }
  PagingResult walk(CandleStore& store, WalkRows& rows) {
    return page_candles(upstream, store, &forming, clock, *parse_instrument("BTC-USDT"),
                        *find_interval("1H"), rows);
  }

  PacedClock clock{NOW};
  test::FakeExchange fake;
  RateBudget budget;
  RateBudget history_budget;
  FormingCandles forming;
  Upstream upstream;
};

std::vector<std::int64_t> starts_of_rows(const std::vector<std::string>& rows) {
  std::vector<std::int64_t> starts;
  for (const std::string& text : rows) {
    const nlohmann::json row = nlohmann::json::parse(text);
    starts.push_back(std::stoll(row[0].get<std::string>()));
  }
  return starts;
}

TEST(WalkLeases, AWalkWithoutTheLeaseServesTheHoldersPagesAndGoesOnWhereTheStoreEnds) {
  const auto history = test::fake_history(FORMING_START, HOUR, 1000);
  test::TempDir dir;
  SqliteStore store(dir.path() / "candles.sqlite");
  MemoryForming share;
  LeasesHeldElsewhere leases;
  Instance holder(history, share, nullptr);
  Instance follower(history, share, &leases);

  WalkRows followed(500);
  auto walk = std::async(std::launch::async, [&] { return follower.walk(store, followed); });
  WalkRows held(300);
  ASSERT_EQ(holder.walk(store, held).code, "0");
  // The follower serves the holder's rows from the store and the forming
  // candle from the share, without a call of its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (followed.size() < 300 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(followed.size(), 300u);
  EXPECT_EQ(follower.fake.calls(), 0u);

  leases.free();
  ASSERT_EQ(walk.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(walk.get().code, "0");
  EXPECT_EQ(starts_of_rows(followed.rows()), test::starts_of(history, 500));
  // Then it fetched only what lies below the holder's rows.
  const std::int64_t oldest_held = history[history.size() - 300].start_ms;
  ASSERT_GT(follower.fake.calls(), 0u);
  for (const std::string& target : follower.fake.targets()) {
    const std::size_t after = target.find("after=");
    ASSERT_NE(after, std::string::npos) << target;
    EXPECT_LE(std::stoll(target.substr(after + 6)), oldest_held) << target;
  }
}

// Leases granted until the test takes them back, as when a lease expires
// unrenewed and another instance takes it.
class RevocableLeases : public SeriesLeases {
 public:
  class Held : public Lease {
   public:
    explicit Held(std::shared_ptr<std::atomic<bool>> held) : held_(std::move(held)) {}
    bool held() const override { return *held_; }

   private:
    std::shared_ptr<std::atomic<bool>> held_;
  };
  std::unique_ptr<Lease> try_take(const std::string&) override {
    if (!held_) return nullptr;
    return std::make_unique<Held>(held_);
  }
  std::int64_t poll_ms() const override { return 5; }
  void revoke() { *held_ = false; }

 private:
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(true);
};

TEST(WalkLeases, AWalkThatLosesItsLeaseStopsCallingAndServesTheNewHoldersPages) {
  constexpr std::size_t LIMIT = 5000;
  const auto history = test::fake_history(FORMING_START, HOUR, LIMIT);
  test::TempDir dir;
  SqliteStore store(dir.path() / "candles.sqlite");
  MemoryForming share;
  RevocableLeases leases;
  Instance loser(history, share, &leases);
  loser.fake.set_delay_ms(5);
  WalkRows lost(LIMIT);
  auto walk = std::async(std::launch::async, [&] { return loser.walk(store, lost); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (loser.fake.calls() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  leases.revoke();
  const std::size_t calls_then = loser.fake.calls();
  // Time enough to walk on, had it kept calling.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  Instance holder(history, share, nullptr);
  WalkRows held(LIMIT);
  ASSERT_EQ(holder.walk(store, held).code, "0");
  ASSERT_EQ(walk.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(walk.get().code, "0");
  EXPECT_EQ(starts_of_rows(lost.rows()), test::starts_of(history, LIMIT));
  // Past the pages on their way when it lost the lease, it called no more.
  EXPECT_LE(loser.fake.calls(), calls_then + PAGES_IN_FLIGHT);
  EXPECT_GT(holder.fake.calls(), PAGES_IN_FLIGHT);
}

}  // namespace
}  // namespace kd::candles
