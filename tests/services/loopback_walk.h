// One exchange's candles of BTC-USDT at 1H walked over the loopback: the
// fake exchange served on 127.0.0.1, the service's HTTP fetch, its rate
// budget, a store, and a clock the test moves.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "candles/candle_paging.h"
#include "candles/sqlite_store.h"
#include "candles/upstream_fetch.h"
#include "services/service_test_doubles.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"

namespace kd::test {

inline constexpr std::int64_t HOUR = 3'600'000;
// 2023-11-14 23:00 UTC, and a quarter of an hour into that candle.
inline constexpr std::int64_t FORMING_START = 1700002800000;
inline constexpr std::int64_t NOW = FORMING_START + 15 * 60'000;

// One exchange's candles of BTC-USDT at 1H, walked over the loopback with a
// store.
class LoopbackWalk {
 public:
  // With `store`, or a SqliteStore of its own when null.
  LoopbackWalk(const candles::Exchange& exchange, std::vector<FakeCandle> history,
               std::shared_ptr<candles::CandleStore> store = nullptr)
      : fake("BTC-USDT", std::move(history)),
        budget(exchange.budget(), clock),
        upstream{exchange, fake.serve(), candles::make_http_fetch(""), budget},
        store(store ? std::move(store)
                    : std::make_shared<candles::SqliteStore>(dir_.path() / "candles.sqlite")),
        series(series_key(exchange, *candles::parse_instrument("BTC-USDT"),
                          *candles::find_interval("1H"))) {}

  struct Walked {
    candles::PagingResult result;
    std::vector<std::int64_t> starts;
    std::vector<std::string> flags;
    std::vector<nlohmann::json> rows;
  };
  Walked walk(std::size_t limit) {
    Walked walked;
    walked.result = page_candles(
        upstream, *store, &forming, clock, *candles::parse_instrument("BTC-USDT"),
        *candles::find_interval("1H"), limit, [&walked](const std::string& text) {
          const nlohmann::json row = nlohmann::json::parse(text);
          walked.starts.push_back(row[0].is_string() ? std::stoll(row[0].get<std::string>())
                                                     : row[0].get<std::int64_t>());
          walked.flags.push_back(row[8]);
          walked.rows.push_back(row);
        });
    return walked;
  }
  // The start times the store holds, newest first.
  std::vector<std::int64_t> stored() {
    std::vector<std::int64_t> starts;
    for (const candles::StoredCandle& candle : store->candles(series, 0, INT64_MAX, 100'000)) {
      starts.push_back(candle.start_ms);
    }
    return starts;
  }

 private:
  test::TempDir dir_;

 public:
  TestClock clock{NOW};
  FakeExchange fake;
  candles::RateBudget budget;
  candles::Upstream upstream;
  std::shared_ptr<candles::CandleStore> store;
  candles::FormingCandles forming;
  std::string series;
};

// The starts of `history`, newest first.
inline std::vector<std::int64_t> starts_of(const std::vector<FakeCandle>& history,
                                           std::size_t limit = SIZE_MAX) {
  std::vector<std::int64_t> starts;
  for (auto it = history.rbegin(); it != history.rend() && starts.size() < limit; ++it) {
    starts.push_back(it->start_ms);
  }
  return starts;
}

}  // namespace kd::test
