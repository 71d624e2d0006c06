// What instances of the candle service share in PostgreSQL, each seen from
// two or more instances over one database: a walk's lease per series, the
// rate budget and bar per exchange, and the forming candles per series.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "candles/candle_paging.h"
#include "candles/postgres_forming.h"
#include "candles/postgres_leases.h"
#include "candles/postgres_ledger.h"
#include "candles/postgres_pool.h"
#include "candles/rate_budget.h"
#include "candles/store_migrations.h"
#include "services/postgres_server.h"
#include "services/service_test_doubles.h"

namespace kd::candles {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class SharingTest : public ::testing::Test {
 protected:
  SharingTest() {
    PgConnection connection(database_->conninfo());
    apply_migrations(connection);
  }
  // A pool of its own for each instance, as separate processes have.
  std::shared_ptr<PostgresPool> instance_pool() {
    return std::make_shared<PostgresPool>(database_->conninfo(), 4);
  }

  std::unique_ptr<test::PostgresDatabase> database_ =
      test::PostgresServer::shared().fresh_database();
};

// Calls `done` until it is true or ten seconds pass; its last answer.
template <typename Done>
bool eventually(Done done) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

TEST_F(SharingTest, ALeaseIsOneWalksWhileItIsRenewedAndFreeOnceGivenUp) {
  const LeaseTiming quick{400, 100, 20};
  PostgresLeases one(instance_pool(), quick);
  PostgresLeases other(instance_pool(), quick);
  auto lease = one.try_take("okx|BTC-USDT|1H");
  ASSERT_TRUE(lease);
  EXPECT_FALSE(other.try_take("okx|BTC-USDT|1H"));
  // Another walk of the same instance follows too; other series are free.
  EXPECT_FALSE(one.try_take("okx|BTC-USDT|1H"));
  EXPECT_TRUE(other.try_take("okx|BTC-USDT|4H"));
  // Renewed, it outlives its time to live many times over.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_TRUE(lease->held());
  EXPECT_FALSE(other.try_take("okx|BTC-USDT|1H"));
  lease.reset();
  EXPECT_TRUE(other.try_take("okx|BTC-USDT|1H"));
}

TEST_F(SharingTest, ALeaseNotRenewedIsTakenOverAndItsHolderLearnsItLostIt) {
  // The holder renews later than its lease expires, as an instance that
  // died or stalled does.
  PostgresLeases stalled(instance_pool(), LeaseTiming{300, 1500, 20});
  PostgresLeases other(instance_pool(), LeaseTiming{3000, 100, 20});
  auto lease = stalled.try_take("okx|BTC-USDT|1H");
  ASSERT_TRUE(lease);
  EXPECT_FALSE(other.try_take("okx|BTC-USDT|1H"));
  std::unique_ptr<Lease> taken;
  ASSERT_TRUE(eventually([&] { return (taken = other.try_take("okx|BTC-USDT|1H")) != nullptr; }));
  ASSERT_TRUE(eventually([&] { return !lease->held(); }));
  EXPECT_TRUE(taken->held());
  // The one that lost it gives up nothing of the new holder's.
  lease.reset();
  EXPECT_FALSE(stalled.try_take("okx|BTC-USDT|1H"));
}

TEST_F(SharingTest, BudgetsOfInstancesOverOneLedgerShareTheTokensAndTheBar) {
  const BudgetShape shape{20, 0.001};  // hardly refills while the test runs
  auto ledger = [&](std::shared_ptr<PostgresPool> pool) {
    return std::make_shared<PostgresLedger>(std::move(pool), "okx", shape, system_clock());
  };
  RateBudget one(shape, system_clock(), ledger(instance_pool()));
  RateBudget other(shape, system_clock(), ledger(instance_pool()));
  // Many takers at once on both: exactly the bucket's units are taken.
  std::atomic<int> taken = 0;
  std::vector<std::thread> takers;
  for (int i = 0; i < 40; ++i) {
    takers.emplace_back([&, i] {
      if ((i % 2 == 0 ? one : other).try_take(1)) ++taken;
    });
  }
  for (std::thread& taker : takers) taker.join();
  EXPECT_EQ(taken, 20);

  // A bar met by one refuses the other's calls, without taking.
  const std::int64_t until = system_clock().now_ms() + 60'000;
  one.bar_until(until);
  const auto refused = other.take(1);
  ASSERT_TRUE(refused);
  EXPECT_GE(*refused, until - 1000);
  EXPECT_LE(*refused, until + 1000);
  EXPECT_FALSE(other.try_take(0));
  ASSERT_TRUE(one.barred_until());
}

TEST_F(SharingTest, OneInstanceAPeriodFetchesAFormingCandleAndTheOthersReadIt) {
  test::TestClock clock(1'700'000'000'000);
  PostgresForming one(instance_pool(), clock);
  PostgresForming other(instance_pool(), clock);
  const std::string series = "okx|BTC-USDT|1H";
  EXPECT_EQ(other.get(series), std::nullopt);
  EXPECT_TRUE(one.claim(series, 60'000));
  EXPECT_FALSE(other.claim(series, 60'000));
  EXPECT_FALSE(one.claim(series, 60'000));

  const FormingEntry entry{
      1'699'999'200'000,
      clock.now_ms() - 500,
      {{1'699'999'200'000, R"(["1699999200000","1","2","0.5","1.5","3","3","4","0"])"}}};
  other.put(series, entry);
  const auto read = one.get(series);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->forming_start_ms, entry.forming_start_ms);
  EXPECT_EQ(read->rows, entry.rows);
  // Its age is kept, on the reader's clock.
  EXPECT_LE(read->fetched_at_ms, entry.fetched_at_ms + 50);
  EXPECT_GE(read->fetched_at_ms, entry.fetched_at_ms - 1000);
  // A page stored counts as the period's fetch; an older one replaces
  // nothing.
  EXPECT_FALSE(one.claim(series, 60'000));
  other.put(series, FormingEntry{entry.forming_start_ms, clock.now_ms() - 30'000, {}});
  EXPECT_EQ(one.get(series)->rows, entry.rows);
  EXPECT_TRUE(one.claim("okx|ETH-USDT|1H", 60'000));
}

TEST(SharingOutOfReach, WithoutItsDatabaseAnInstancePacesAndRefreshesOnItsOwn) {
  // Nothing listens on port 1 of the loopback.
  const auto pool = std::make_shared<PostgresPool>("host=127.0.0.1 port=1 dbname=candles", 2);
  test::TestClock clock(1'700'000'000'000);
  RateBudget budget(BudgetShape{2, 1}, clock,
                    std::make_shared<PostgresLedger>(pool, "okx", BudgetShape{2, 1}, clock));
  EXPECT_EQ(budget.take(1), std::nullopt);
  EXPECT_TRUE(budget.try_take(1));
  EXPECT_FALSE(budget.try_take(1));
  budget.bar_until(clock.now_ms() + 10'000);
  EXPECT_EQ(budget.take(1), clock.now_ms() + 10'000);

  PostgresForming share(pool, clock);
  FormingCandles forming(FormingCandles::FRESH_MS, &share);
  EXPECT_TRUE(forming.claim("okx|BTC-USDT|1H", 3000));
  forming.put("okx|BTC-USDT|1H", FormingEntry{1'699'999'200'000, clock.now_ms(), {}});
  EXPECT_TRUE(forming.usable("okx|BTC-USDT|1H", 1'699'999'200'000, clock.now_ms()));

  // A walk that cannot reach the leases walks on its own.
  PostgresLeases leases(pool);
  EXPECT_THROW(leases.try_take("okx|BTC-USDT|1H"), StoreFault);
}

}  // namespace
}  // namespace kd::candles
