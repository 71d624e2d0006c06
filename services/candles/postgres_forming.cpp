#include "candles/postgres_forming.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace kd::candles {
namespace {

// Claims the next fetch when nobody claimed or stored one for $2 ms.
constexpr const char* CLAIM_SQL = R"(
INSERT INTO forming_candles AS f (series, claimed_at) VALUES ($1, statement_timestamp())
ON CONFLICT (series) DO UPDATE SET claimed_at = statement_timestamp()
WHERE f.claimed_at <= statement_timestamp() - $2::bigint * interval '1 millisecond'
  AND (f.fetched_at IS NULL
       OR f.fetched_at <= statement_timestamp() - $2::bigint * interval '1 millisecond')
RETURNING 1)";

constexpr const char* GET_SQL = R"(
SELECT forming_start_ms, rows::text,
       GREATEST(0, (extract(epoch FROM statement_timestamp() - fetched_at) * 1000)::bigint)
FROM forming_candles WHERE series = $1 AND fetched_at IS NOT NULL)";

// Stores a page fetched $3 ms ago, unless a newer one is there already.
constexpr const char* PUT_SQL = R"(
INSERT INTO forming_candles AS f (series, forming_start_ms, fetched_at, rows, claimed_at)
VALUES ($1, $2::bigint, statement_timestamp() - $3::bigint * interval '1 millisecond', $4::jsonb,
        statement_timestamp())
ON CONFLICT (series) DO UPDATE SET forming_start_ms = excluded.forming_start_ms,
  fetched_at = excluded.fetched_at, rows = excluded.rows,
  claimed_at = GREATEST(f.claimed_at, excluded.claimed_at)
WHERE f.fetched_at IS NULL OR f.fetched_at <= excluded.fetched_at)";

constexpr auto WAIT = std::chrono::seconds(1);

}  // namespace

PostgresForming::PostgresForming(std::shared_ptr<PostgresPool> pool, Clock& clock)
    : pool_(std::move(pool)), clock_(clock) {}

bool PostgresForming::claim(const std::string& series, std::int64_t period_ms) {
  auto connection = pool_->acquire(WAIT);
  return connection->exec(CLAIM_SQL, {series, std::to_string(period_ms)}).rows() == 1;
}

std::optional<FormingEntry> PostgresForming::get(const std::string& series) {
  auto connection = pool_->acquire(WAIT);
  const PgResult row = connection->exec(GET_SQL, {series});
  if (row.rows() == 0) return std::nullopt;
  FormingEntry entry;
  entry.forming_start_ms = row.integer(0, 0);
  entry.fetched_at_ms = clock_.now_ms() - row.integer(0, 2);
  const nlohmann::json rows = nlohmann::json::parse(row.text(0, 1), nullptr, false);
  if (!rows.is_array()) {
    throw StoreFault(StoreFault::Kind::broken, "forming candles of " + series + " are not a list");
  }
  for (const nlohmann::json& candle : rows) {
    if (!candle.is_array() || candle.size() != 2 || !candle[0].is_number_integer() ||
        !candle[1].is_string()) {
      throw StoreFault(StoreFault::Kind::broken,
                       "forming candles of " + series + " hold a malformed row");
    }
    entry.rows.push_back({candle[0].get<std::int64_t>(), candle[1].get<std::string>()});
  }
  return entry;
}

void PostgresForming::put(const std::string& series, const FormingEntry& entry) {
  nlohmann::json rows = nlohmann::json::array();
  for (const StoredCandle& candle : entry.rows) rows.push_back({candle.start_ms, candle.json});
  const std::int64_t age = std::max<std::int64_t>(0, clock_.now_ms() - entry.fetched_at_ms);
  auto connection = pool_->acquire(WAIT);
  connection->exec(
      PUT_SQL, {series, std::to_string(entry.forming_start_ms), std::to_string(age), rows.dump()});
}

}  // namespace kd::candles
