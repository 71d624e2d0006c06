// Forming candles shared in PostgreSQL, for instances of the service over
// one database: a row per series with its newest page's candles not closed
// yet, when they were fetched and when an instance last claimed the next
// fetch, by the database's clock.
#pragma once

#include <memory>

#include "candles/forming_share.h"
#include "candles/postgres_pool.h"
#include "candles/upstream.h"

namespace kd::candles {

// Safe to use from several threads at once.
class PostgresForming : public FormingShare {
 public:
  // Times given and returned are on `clock`.
  PostgresForming(std::shared_ptr<PostgresPool> pool, Clock& clock);

  bool claim(const std::string& series, std::int64_t period_ms) override;
  std::optional<FormingEntry> get(const std::string& series) override;
  void put(const std::string& series, const FormingEntry& entry) override;

 private:
  std::shared_ptr<PostgresPool> pool_;
  Clock& clock_;
};

}  // namespace kd::candles
