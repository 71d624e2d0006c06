// The contract every candle store keeps, run against each store: SQLite in a
// file and PostgreSQL on the tests' loopback server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <random>
#include <type_traits>

#include "candles/binance_exchange.h"
#include "candles/okx_exchange.h"
#include "candles/postgres_store.h"
#include "candles/sqlite_store.h"
#include "candles/store_migrations.h"
#include "services/loopback_walk.h"
#include "services/postgres_server.h"
#include "support/temp_dir.h"

namespace kd::candles {
namespace {

// A store in a file of a temporary folder; open() gives a new connection to
// the same file each time.
class SqliteStores {
 public:
  std::unique_ptr<CandleStore> open() {
    return std::make_unique<SqliteStore>(dir_.path() / "c.db");
  }

 private:
  test::TempDir dir_;
};

// A store in a fresh database of the loopback server, its schema migrated;
// open() gives a new pool of connections to it each time.
class PostgresStores {
 public:
  std::unique_ptr<CandleStore> open() {
    auto pool = std::make_shared<PostgresPool>(database_->conninfo(), 4);
    apply_migrations(*pool->acquire());
    return std::make_unique<PostgresStore>(std::move(pool));
  }

 private:
  std::unique_ptr<test::PostgresDatabase> database_ =
      test::PostgresServer::shared().fresh_database();
};

template <typename Stores>
class CandleStoreContract : public ::testing::Test {
 protected:
  Stores stores_;
};

using StoreKinds = ::testing::Types<SqliteStores, PostgresStores>;
// The store each case ran against, in the test's name.
struct StoreName {
  template <typename Stores>
  static std::string GetName(int) {
    return std::is_same_v<Stores, SqliteStores> ? "Sqlite" : "Postgres";
  }
};
TYPED_TEST_SUITE(CandleStoreContract, StoreKinds, StoreName);

TYPED_TEST(CandleStoreContract, RangesMergeWhenTheyOverlapOrTouchAndCandlesComeNewestFirst) {
  const std::unique_ptr<CandleStore> store = this->stores_.open();
  store->add("s", {{10, "[10]"}, {20, "[20]"}}, {10, 30});
  store->add("s", {{50, "[50]"}}, {50, 60});
  store->add("other", {{15, "[15]"}}, {0, 100});
  EXPECT_EQ(store->ranges("s"), (std::vector<FetchedRange>{{10, 30}, {50, 60}}));
  store->add("s", {{30, "[30]"}, {40, "[40]"}}, {30, 50});
  store->add("s", {{5, "[5]"}}, {HISTORY_START, 10});
  EXPECT_EQ(store->ranges("s"), (std::vector<FetchedRange>{{HISTORY_START, 60}}));
  EXPECT_EQ(store->candles("s", 10, 50, 3),
            (std::vector<StoredCandle>{{40, "[40]"}, {30, "[30]"}, {20, "[20]"}}));
  // A series and a row with quotes and an injection attempt are stored as
  // they are.
  const std::string odd = "x'); DROP TABLE candles; --";
  const std::string odd_row = R"(["x'); DROP TABLE fetched; --","\"\\"])";
  store->add(odd, {{1, odd_row}}, {1, 2});
  EXPECT_EQ(store->candles(odd, 0, 5, 5), (std::vector<StoredCandle>{{1, odd_row}}));
  EXPECT_EQ(store->ranges("s").size(), 1u);
  // A second connection sees it all.
  const std::unique_ptr<CandleStore> second = this->stores_.open();
  EXPECT_EQ(second->candles("s", HISTORY_START, 100, 100).size(), 6u);
  EXPECT_EQ(second->ranges("other"), (std::vector<FetchedRange>{{0, 100}}));
}

TYPED_TEST(CandleStoreContract, ACandleOfTheSameStartIsReplacedTheLastGivenWinning) {
  const std::unique_ptr<CandleStore> store = this->stores_.open();
  store->add("s", {{10, R"(["10","1","0"])"}, {20, R"(["20","1","0"])"}}, {10, 30});
  store->add("s", {{10, R"(["10","2","1"])"}, {10, R"(["10","3","1"])"}}, {10, 20});
  EXPECT_EQ(store->candles("s", HISTORY_START, INT64_MAX, 10),
            (std::vector<StoredCandle>{{20, R"(["20","1","0"])"}, {10, R"(["10","3","1"])"}}));
  EXPECT_EQ(store->ranges("s"), (std::vector<FetchedRange>{{10, 30}}));
}

TYPED_TEST(CandleStoreContract, APageGivesTheRangesWithTheCandlesOfTheRangeThatHoldsTheCursor) {
  const std::unique_ptr<CandleStore> store = this->stores_.open();
  store->add("s", {{10, "[10]"}, {20, "[20]"}}, {10, 30});
  store->add("s", {{40, "[40]"}}, {40, 41});
  store->add("s", {{50, "[50]"}, {60, "[60]"}, {70, "[70]"}}, {50, 80});
  store->add("other", {{75, "[75]"}}, {0, 100});
  const std::vector<FetchedRange> ranges = {{10, 30}, {40, 41}, {50, 80}};
  struct Case {
    std::int64_t lo, hi;
    std::size_t count;
    std::vector<std::int64_t> starts;
  };
  const Case cases[] = {
      {HISTORY_START, 80, 10, {70, 60, 50}},  // the range's own, not those below it
      {HISTORY_START, 65, 10, {60, 50}},     {55, 80, 10, {70, 60}},  // lo bounds them too
      {HISTORY_START, 80, 2, {70, 60}},                               // and so does the count
      {HISTORY_START, 41, 10, {40}},         {HISTORY_START, 30, 10, {20, 10}},
      {HISTORY_START, 50, 10, {}},  // at a range's lo: no range holds 49
      {HISTORY_START, 90, 10, {}},  // above every range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lo " << c.lo << " hi " << c.hi << " count " << c.count);
    const StorePage page = store->page("s", c.lo, c.hi, c.count);
    EXPECT_EQ(page.ranges, ranges);
    std::vector<std::int64_t> starts;
    for (const StoredCandle& candle : page.candles) {
      starts.push_back(candle.start_ms);
      EXPECT_EQ(candle.json, "[" + std::to_string(candle.start_ms) + "]");
    }
    EXPECT_EQ(starts, c.starts);
  }
  EXPECT_EQ(store->page("none", HISTORY_START, 80, 10).ranges, std::vector<FetchedRange>{});
}

// The rows a walk hands out, as texts.
std::vector<std::string> walked_texts(test::LoopbackWalk& rig, std::size_t limit) {
  std::vector<std::string> texts;
  page_candles(rig.upstream, *rig.store, &rig.forming, rig.clock, *parse_instrument("BTC-USDT"),
               *find_interval("1H"), limit,
               [&](const std::string& text) { texts.push_back(text); });
  return texts;
}

TYPED_TEST(CandleStoreContract, AWarmReplyGivesTheBytesTheExchangesRowsMade) {
  for (const Exchange* exchange : {&okx_exchange(), &binance_exchange()}) {
    SCOPED_TRACE(exchange->title());
    test::LoopbackWalk rig(*exchange, test::fake_history(test::FORMING_START, test::HOUR, 700),
                           this->stores_.open());
    const std::vector<std::string> cold = walked_texts(rig, 600);
    ASSERT_EQ(cold.size(), 600u);
    const std::size_t calls = rig.fake.calls();
    EXPECT_EQ(walked_texts(rig, 600), cold);
    EXPECT_LE(rig.fake.calls(), calls + 1) << "only the forming candle is asked again";
  }
}

// The ranges left by merging `fetched` one after another.
std::vector<FetchedRange> merged(std::vector<FetchedRange> fetched) {
  std::sort(fetched.begin(), fetched.end(),
            [](const FetchedRange& a, const FetchedRange& b) { return a.lo < b.lo; });
  std::vector<FetchedRange> result;
  for (const FetchedRange& range : fetched) {
    if (!result.empty() && range.lo <= result.back().hi) {
      result.back().hi = std::max(result.back().hi, range.hi);
    } else {
      result.push_back(range);
    }
  }
  return result;
}

TYPED_TEST(CandleStoreContract, WritersInSeveralProcessesMergingOneSeriesLeaveTheRangesExact) {
  // Ranges of ten that touch, every fifth left out: each writer adds its
  // share in an order of its own, so merges of neighbours meet.
  constexpr int WRITERS = 4;
  constexpr int RANGES = 160;
  const auto range_of = [](int i) { return FetchedRange{i * 10, i * 10 + 10}; };
  std::vector<FetchedRange> fetched;
  for (int i = 0; i < RANGES; ++i) {
    if (i % 5 != 4) fetched.push_back(range_of(i));
  }
  std::vector<pid_t> children;
  for (int writer = 0; writer < WRITERS; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        const std::unique_ptr<CandleStore> store = this->stores_.open();
        std::vector<int> mine;
        for (int i = writer; i < RANGES; i += WRITERS) {
          if (i % 5 != 4) mine.push_back(i);
        }
        std::shuffle(mine.begin(), mine.end(), std::mt19937(static_cast<unsigned>(writer)));
        for (const int i : mine) {
          const FetchedRange range = range_of(i);
          store->add("s", {{range.lo, "[" + std::to_string(range.lo) + "]"}}, range);
        }
      } catch (const std::exception& error) {
        std::cerr << "writer " << writer << ": " << error.what() << "\n";
        status = 1;
      }
      ::_exit(status);  // no test teardown in the child
    }
    children.push_back(pid);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::unique_ptr<CandleStore> store = this->stores_.open();
  EXPECT_EQ(store->ranges("s"), merged(fetched));
  EXPECT_EQ(store->candles("s", HISTORY_START, INT64_MAX, 1000).size(), fetched.size());
}

}  // namespace
}  // namespace kd::candles
