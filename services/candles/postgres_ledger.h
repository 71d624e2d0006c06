// A rate budget's ledger kept in PostgreSQL, for instances of the service
// over one database: one row per budget holds the bucket's tokens, when it
// last refilled and the end of the exchange's bar, all by the database's
// clock, and every change is one statement. While the database cannot be
// reached, the instance paces its own calls on a ledger of its own.
#pragma once

#include <memory>
#include <string>

#include "candles/postgres_pool.h"
#include "candles/rate_budget.h"

namespace kd::candles {

// Safe to use from several threads at once.
class PostgresLedger : public BudgetLedger {
 public:
  // The ledger of the budget called `name`, shaped `shape`; a new row
  // starts full. Times given and returned are on `clock`.
  PostgresLedger(std::shared_ptr<PostgresPool> pool, std::string name, const BudgetShape& shape,
                 Clock& clock);

  Taken take(double cost) override;
  bool try_take(double cost) override;
  void give_back(double cost) override;
  void bar_until(std::int64_t until_ms) override;
  std::optional<std::int64_t> barred_until() override;

 private:
  // Runs `sql` on the budget's row, making the row first when it is not
  // there yet.
  PgResult exec(const char* sql, std::vector<PgParam> params);

  std::shared_ptr<PostgresPool> pool_;
  std::string name_;
  BudgetShape shape_;
  Clock& clock_;
  LocalLedger local_;  // while the database cannot be reached
};

}  // namespace kd::candles
