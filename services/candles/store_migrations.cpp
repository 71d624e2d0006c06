#include "candles/store_migrations.h"

#include <algorithm>
#include <set>

#include "candles/postgres_pool.h"

namespace kd::candles {

const std::vector<StoreMigration>& store_migrations() {
  static const std::vector<StoreMigration> migrations = {
      // The candles of every series, each row as the reply writes it, and
      // the time ranges already fetched. Rows are json, kept byte for byte
      // as they were stored, so that a reply from the store is the reply
      // the exchange's candles made.
      {1, R"(
CREATE TABLE candles (
  series text NOT NULL,
  start_ms bigint NOT NULL,
  row_json json NOT NULL,
  PRIMARY KEY (series, start_ms)
);
CREATE TABLE fetched (
  series text NOT NULL,
  lo bigint NOT NULL,
  hi bigint NOT NULL,
  PRIMARY KEY (series, lo)
);
)"},
      // What instances over one database share: a lease per series walked
      // (its holder and expiry), a rate budget per exchange (its tokens, its
      // last refill and the end of the exchange's bar) and the forming
      // candles per series (the newest page's candles not closed yet, when
      // fetched, and when an instance last claimed the next fetch). Times
      // are the database's clock.
      {2, R"(
CREATE TABLE walk_leases (
  series text PRIMARY KEY,
  holder text NOT NULL,
  expires_at timestamptz NOT NULL
);
CREATE INDEX walk_leases_by_holder ON walk_leases (holder);
CREATE TABLE rate_budgets (
  name text PRIMARY KEY,
  tokens double precision NOT NULL,
  refilled_at timestamptz NOT NULL,
  barred_until timestamptz NOT NULL
);
CREATE TABLE forming_candles (
  series text PRIMARY KEY,
  forming_start_ms bigint,
  fetched_at timestamptz,
  rows jsonb,
  claimed_at timestamptz NOT NULL
);
)"},
  };
  return migrations;
}

int latest_schema_version() {
  return store_migrations().back().version;
}

std::vector<int> apply_migrations(PgConnection& connection) {
  PgTransaction transaction(connection);
  connection.exec("SELECT pg_advisory_xact_lock($1::int, 0)",
                  {std::to_string(pg_lock::MIGRATIONS)});
  connection.exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, "
      "applied_at timestamptz NOT NULL DEFAULT now())");
  const PgResult recorded = connection.exec("SELECT version FROM schema_migrations");
  std::set<int> versions;
  for (std::size_t row = 0; row < recorded.rows(); ++row) {
    versions.insert(static_cast<int>(recorded.integer(row, 0)));
  }
  if (!versions.empty() && *versions.rbegin() > latest_schema_version()) {
    throw SchemaTooNew("the candle store's schema is at version " +
                       std::to_string(*versions.rbegin()) + ", newer than this program knows (" +
                       std::to_string(latest_schema_version()) +
                       "): run a klinedesk-candles as new as the one that migrated it");
  }
  std::vector<int> applied;
  for (const StoreMigration& migration : store_migrations()) {
    if (versions.contains(migration.version)) continue;
    connection.exec_script(migration.sql);
    connection.exec("INSERT INTO schema_migrations (version) VALUES ($1::int)",
                    {std::to_string(migration.version)});
    applied.push_back(migration.version);
  }
  transaction.commit();
  return applied;
}

}  // namespace kd::candles
