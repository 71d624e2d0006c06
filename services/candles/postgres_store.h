// The candle store in a PostgreSQL database that several instances of the
// service share.
#pragma once

#include <memory>
#include <string>

#include "candles/candle_store.h"
#include "candles/guarded_store.h"
#include "candles/postgres_pool.h"

namespace kd::candles {

// A CandleStore in the database of `pool`, whose schema apply_migrations
// brought up to date. Every statement takes its values as bound
// parameters. A page is one statement, so its ranges and its candles are
// of one snapshot; add() is one transaction that holds the series'
// advisory lock (pg_lock::FETCHED_RANGES), so that writers merging ranges
// of one series at once, from any instance, take turns and leave the
// ranges merged. A failure throws StoreFault as the pool maps it.
class PostgresStore : public CandleStore {
 public:
  explicit PostgresStore(std::shared_ptr<PostgresPool> pool);

  std::vector<FetchedRange> ranges(const std::string& series) override;
  std::vector<StoredCandle> candles(const std::string& series, std::int64_t lo, std::int64_t hi,
                                    std::size_t count) override;
  StorePage page(const std::string& series, std::int64_t lo, std::int64_t hi,
                 std::size_t count) override;
  void add(const std::string& series, const std::vector<StoredCandle>& candles,
           const FetchedRange& fetched) override;

 private:
  std::shared_ptr<PostgresPool> pool_;
};

// How many connections the service holds to its shared database.
inline constexpr std::size_t STORE_CONNECTIONS = 16;

// The service's shared store: a PostgresStore over `pool` (which other
// parts of the service may share), its schema migrated when it opens,
// behind a GuardedStore that answers without it while the database is out
// of reach and tries it again as `retry` says. Lines for the log go to
// `log`. Throws SchemaTooNew when the database is reached and its schema is
// newer than this program knows.
std::shared_ptr<GuardedStore> open_shared_store(std::shared_ptr<PostgresPool> pool,
                                                GuardedStore::Log log, StoreRetry retry = {});

}  // namespace kd::candles
