// The tables through which instances of the candle service over one
// PostgreSQL database share their work: the walk leases per series, the
// rate budgets per exchange and the forming candles per series. Times are
// the database's clock, so that instances on different machines agree.
#pragma once

namespace kd::candles {

inline constexpr const char* SHARING_SCHEMA_SQL = R"(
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
)";

}  // namespace kd::candles
