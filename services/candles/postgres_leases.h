// Walk leases kept in PostgreSQL, for instances of the service over one
// database: a row per series naming its holder and when the lease expires
// by the database's clock. A holder renews its leases every renew_ms; a
// lease not renewed for ttl_ms (its instance died or lost the database) is
// taken by the next walk that asks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "candles/postgres_pool.h"
#include "candles/walk_leases.h"

namespace kd::candles {

struct LeaseTiming {
  std::int64_t ttl_ms = 3000;    // a lease not renewed for this long expires
  std::int64_t renew_ms = 1000;  // how often the held leases are renewed
  std::int64_t poll_ms = 100;    // how often a walk without the lease looks again
};

// Safe to use from several threads at once. Leases taken through it may
// outlive it: they are then no longer renewed.
class PostgresLeases : public SeriesLeases {
 public:
  explicit PostgresLeases(std::shared_ptr<PostgresPool> pool, LeaseTiming timing = {});
  ~PostgresLeases() override;
  PostgresLeases(const PostgresLeases&) = delete;
  PostgresLeases& operator=(const PostgresLeases&) = delete;

  std::unique_ptr<Lease> try_take(const std::string& series) override;
  std::int64_t poll_ms() const override { return timing_.poll_ms; }

  // The holders' leases this object keeps, shared with the leases it gave.
  struct State;

 private:
  // Renews the held leases every renew_ms until `stop`.
  void renew_loop(std::stop_token stop);

  LeaseTiming timing_;
  std::shared_ptr<State> state_;
  std::jthread renewer_;
};

}  // namespace kd::candles
