/*
 * Keeps candles and the ranges already fetched in the tables candles and fetched, both keyed by
 * series. A read is one statement on a connection borrowed just for it, and its rows are then
 * turned into structs, with lo included and hi excluded. A write holds one connection for a whole
 * transaction: lock the series, upsert the candles, merge the range, commit. open_shared_store
 * hands GuardedStore a function that migrates the schema before it makes the store.
 */
#include "candles/postgres_store.h"

#include <algorithm>
#include <climits>
#include <map>

#include "candles/store_migrations.h"

namespace kd::candles {
namespace {

std::string number(std::int64_t value) {
  return std::to_string(value);
}

// Caps the count because $4 is cast to bigint: a larger size_t, such as SIZE_MAX, would be out of
// range and fail the statement.
std::string limit_of(std::size_t count) {
  return std::to_string(std::min<std::size_t>(count, INT64_MAX));
}

// The text of a PostgreSQL array of `each` of the candles, oldest first;
// when `quoted`, each element is quoted, its quotes and backslashes
// escaped. It travels as a bound parameter.
template <typename Each>
std::string array_literal(const std::map<std::int64_t, const StoredCandle*>& candles,
                          const Each& each, bool quoted) {
  std::string text = "{";
  for (const auto& [start, candle] : candles) {
    if (text.size() > 1) text += ',';
    const std::string value = each(*candle);
    if (!quoted) {
      text += value;
      continue;
    }
    // Quoting keeps the commas, braces and quotes of JSON from being read as array syntax: ["1"]
    // travels as "[\"1\"]".
    text += '"';
    for (const char c : value) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "}";
}

constexpr const char* SELECT_RANGES = "SELECT lo, hi FROM fetched WHERE series = $1 ORDER BY lo";

// Descending order with the limit keeps the newest candles below $3, not the first ones from $2.
constexpr const char* SELECT_CANDLES =
    "SELECT start_ms, row_json::text FROM candles WHERE series = $1 AND start_ms >= $2::bigint "
    "AND start_ms < $3::bigint ORDER BY start_ms DESC LIMIT $4::bigint";

// The ranges (kind 0: lo, hi) and the candles of the range holding the one
// before $3 (kind 1: start, row), in one statement and so one snapshot.
constexpr const char* SELECT_PAGE = R"(
WITH r AS (SELECT lo, hi FROM fetched WHERE series = $1),
h AS (SELECT max(lo) AS lo FROM r WHERE lo < $3::bigint AND $3::bigint <= hi)
SELECT 0, lo, hi, NULL::text FROM r
UNION ALL
SELECT 1, start_ms, NULL, row_json::text FROM (
  SELECT c.start_ms, c.row_json FROM candles c, h
  WHERE h.lo IS NOT NULL AND c.series = $1 AND c.start_ms >= GREATEST($2::bigint, h.lo)
    AND c.start_ms < $3::bigint
  ORDER BY c.start_ms DESC LIMIT $4::bigint) AS newest
)";

// unnest pairs the two arrays by position, so both must list the candles in the same order. A
// start given twice would fail the statement, as ON CONFLICT cannot update one row twice; the map
// in add() rules that out.
constexpr const char* INSERT_CANDLES = R"(
INSERT INTO candles (series, start_ms, row_json)
SELECT $1, s, r FROM unnest($2::bigint[], $3::json[]) AS u(s, r)
ON CONFLICT (series, start_ms) DO UPDATE SET row_json = EXCLUDED.row_json
)";

// The new range swallows every range it overlaps or touches.
constexpr const char* MERGE_RANGE = R"(
WITH gone AS (
  DELETE FROM fetched WHERE series = $1 AND lo <= $3::bigint AND hi >= $2::bigint
  RETURNING lo, hi)
INSERT INTO fetched (series, lo, hi)
SELECT $1, LEAST($2::bigint, min(lo)), GREATEST($3::bigint, max(hi)) FROM gone
)";

}  // namespace

PostgresStore::PostgresStore(std::shared_ptr<PostgresPool> pool) : pool_(std::move(pool)) {}

std::vector<FetchedRange> PostgresStore::ranges(const std::string& series) {
  // The handle is a temporary, so the connection is released once the statement has run, while the
  // result stays readable on its own.
  const PgResult rows = pool_->acquire()->exec(SELECT_RANGES, {series});
  std::vector<FetchedRange> result;
  result.reserve(rows.rows());
  for (std::size_t row = 0; row < rows.rows(); ++row) {
    result.push_back({rows.integer(row, 0), rows.integer(row, 1)});
  }
  return result;
}

std::vector<StoredCandle> PostgresStore::candles(const std::string& series, std::int64_t lo,
                                                 std::int64_t hi, std::size_t count) {
  const PgResult rows =
      pool_->acquire()->exec(SELECT_CANDLES, {series, number(lo), number(hi), limit_of(count)});
  std::vector<StoredCandle> result;
  result.reserve(rows.rows());
  for (std::size_t row = 0; row < rows.rows(); ++row) {
    result.push_back({rows.integer(row, 0), rows.text(row, 1)});
  }
  return result;
}

StorePage PostgresStore::page(const std::string& series, std::int64_t lo, std::int64_t hi,
                              std::size_t count) {
  const PgResult rows =
      pool_->acquire()->exec(SELECT_PAGE, {series, number(lo), number(hi), limit_of(count)});
  StorePage page;
  for (std::size_t row = 0; row < rows.rows(); ++row) {
    // Column 0 tells the kinds apart; a candle's row has NULL in column 2 and its JSON in column
    // 3.
    if (rows.integer(row, 0) == 0) {
      page.ranges.push_back({rows.integer(row, 1), rows.integer(row, 2)});
    } else {
      page.candles.push_back({rows.integer(row, 1), rows.text(row, 3)});
    }
  }
  // A union keeps no order: the contract's order is made here.
  std::sort(page.ranges.begin(), page.ranges.end(),
            [](const FetchedRange& a, const FetchedRange& b) { return a.lo < b.lo; });
  std::sort(page.candles.begin(), page.candles.end(),
            [](const StoredCandle& a, const StoredCandle& b) { return a.start_ms > b.start_ms; });
  return page;
}

void PostgresStore::add(const std::string& series, const std::vector<StoredCandle>& candles,
                        const FetchedRange& fetched) {
  // One row per start, the last given winning, as a replacement would.
  std::map<std::int64_t, const StoredCandle*> by_start;
  for (const StoredCandle& candle : candles) by_start[candle.start_ms] = &candle;
  auto connection = pool_->acquire();
  // Declared after the connection and so destroyed before it: a rollback runs while the connection
  // is still held.
  PgTransaction transaction(*connection);
  // Without the lock two writers could each miss the other's uncommitted range and leave both
  // unmerged. It lasts until the transaction ends; two series with the same hash merely wait for
  // each other.
  connection->exec("SELECT pg_advisory_xact_lock($1::int, hashtext($2))",
                   {std::to_string(pg_lock::FETCHED_RANGES), series});
  if (!by_start.empty()) {
    connection->exec(
        INSERT_CANDLES,
        {series,
         array_literal(
             by_start, [](const StoredCandle& c) { return number(c.start_ms); }, false),
         array_literal(
             by_start, [](const StoredCandle& c) { return c.json; }, true)});
  }
  // Stored ranges 100 to 200 and 300 to 400 with a new 200 to 300 become one, 100 to 400. When
  // none match, min and max are NULL, which LEAST and GREATEST skip, so the new range goes in
  // unchanged.
  connection->exec(MERGE_RANGE, {series, number(fetched.lo), number(fetched.hi)});
  transaction.commit();
}

std::shared_ptr<GuardedStore> open_shared_store(std::shared_ptr<PostgresPool> pool,
                                                GuardedStore::Log log, StoreRetry retry) {
  return std::make_shared<GuardedStore>(
      [pool = std::move(pool)]() -> std::unique_ptr<CandleStore> {
        // Migrations come first, since the store's statements rely on the tables they set up.
        apply_migrations(*pool->acquire());
        return std::make_unique<PostgresStore>(pool);
      },
      retry, std::move(log));
}

}  // namespace kd::candles
