#include "candles/postgres_ledger.h"

#include <chrono>
#include <cstdio>

namespace kd::candles {
namespace {

// What the bucket holds now: its tokens plus what has refilled since, at
// most its capacity ($2 the capacity, $3 the refill a second). A writer
// whose statement started before the last refill sees no time pass.
#define KD_REFILLED                                                         \
  "LEAST($2::float8, tokens + $3::float8 * GREATEST(0, extract(epoch FROM " \
  "statement_timestamp() - refilled_at)::float8))"

constexpr const char* MAKE_SQL = R"(
INSERT INTO rate_budgets (name, tokens, refilled_at, barred_until)
VALUES ($1, $2::float8, statement_timestamp(), 'epoch')
ON CONFLICT (name) DO NOTHING)";

// Unless barred: refills and takes $4, into debt if need be. Returns what
// is left and how long the bar still runs.
constexpr const char* TAKE_SQL =
    "UPDATE rate_budgets SET "
    "tokens = CASE WHEN barred_until > statement_timestamp() THEN tokens "
    "ELSE " KD_REFILLED
    " - $4::float8 END, "
    "refilled_at = CASE WHEN barred_until > statement_timestamp() THEN refilled_at "
    "ELSE GREATEST(refilled_at, statement_timestamp()) END "
    "WHERE name = $1 "
    "RETURNING tokens, GREATEST(0, ceil(extract(epoch FROM barred_until - statement_timestamp()) "
    "* 1000))::bigint";

constexpr const char* TRY_TAKE_SQL =
    "UPDATE rate_budgets SET tokens = " KD_REFILLED
    " - $4::float8, "
    "refilled_at = GREATEST(refilled_at, statement_timestamp()) "
    "WHERE name = $1 AND barred_until <= statement_timestamp() AND " KD_REFILLED
    " >= $4::float8 "
    "RETURNING tokens";

constexpr const char* GIVE_BACK_SQL =
    "UPDATE rate_budgets SET tokens = LEAST($2::float8, tokens + $3::float8) "
    "WHERE name = $1 RETURNING tokens";

constexpr const char* BAR_SQL =
    "UPDATE rate_budgets SET barred_until = GREATEST(barred_until, "
    "statement_timestamp() + $2::bigint * interval '1 millisecond') "
    "WHERE name = $1 RETURNING 1";

constexpr const char* BARRED_SQL =
    "SELECT GREATEST(0, ceil(extract(epoch FROM barred_until - statement_timestamp()) * "
    "1000))::bigint FROM rate_budgets WHERE name = $1";

#undef KD_REFILLED

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

PostgresLedger::PostgresLedger(std::shared_ptr<PostgresPool> pool, std::string name,
                               const BudgetShape& shape, Clock& clock)
    : pool_(std::move(pool)),
      name_(std::move(name)),
      shape_(shape),
      clock_(clock),
      local_(shape, clock) {}

PgResult PostgresLedger::exec(const char* sql, std::vector<PgParam> params) {
  auto connection = pool_->acquire(std::chrono::seconds(1));
  PgResult result = connection->exec(sql, params);
  if (result.rows() > 0) return result;
  connection->exec(MAKE_SQL, {name_, number(shape_.capacity)});
  return connection->exec(sql, params);
}

BudgetLedger::Taken PostgresLedger::take(double cost) {
  try {
    const PgResult row = exec(
        TAKE_SQL, {name_, number(shape_.capacity), number(shape_.refill_per_second), number(cost)});
    if (row.rows() == 1) {
      if (const std::int64_t barred = row.integer(0, 1); barred > 0) {
        return Taken{clock_.now_ms() + barred, 0};
      }
      return Taken{std::nullopt, std::stod(row.text(0, 0))};
    }
  } catch (const StoreFault&) {
  }
  return local_.take(cost);
}

bool PostgresLedger::try_take(double cost) {
  try {
    auto connection = pool_->acquire(std::chrono::seconds(1));
    const std::vector<PgParam> params = {name_, number(shape_.capacity),
                                         number(shape_.refill_per_second), number(cost)};
    if (connection->exec(TRY_TAKE_SQL, params).rows() == 1) return true;
    // The row may be missing yet: made full, it holds the units.
    connection->exec(MAKE_SQL, {name_, number(shape_.capacity)});
    return connection->exec(TRY_TAKE_SQL, params).rows() == 1;
  } catch (const StoreFault&) {
    return local_.try_take(cost);
  }
}

void PostgresLedger::give_back(double cost) {
  try {
    exec(GIVE_BACK_SQL, {name_, number(shape_.capacity), number(cost)});
  } catch (const StoreFault&) {
    local_.give_back(cost);
  }
}

void PostgresLedger::bar_until(std::int64_t until_ms) {
  local_.bar_until(until_ms);
  const std::int64_t wait = until_ms - clock_.now_ms();
  if (wait <= 0) return;
  try {
    exec(BAR_SQL, {name_, std::to_string(wait)});
  } catch (const StoreFault&) {
  }
}

std::optional<std::int64_t> PostgresLedger::barred_until() {
  try {
    auto connection = pool_->acquire(std::chrono::seconds(1));
    const PgResult row = connection->exec(BARRED_SQL, {name_});
    if (row.rows() == 1 && row.integer(0, 0) > 0) return clock_.now_ms() + row.integer(0, 0);
    if (row.rows() == 1) return std::nullopt;
  } catch (const StoreFault&) {
  }
  return local_.barred_until();
}

}  // namespace kd::candles
