// What instances of the candle service over one PostgreSQL database share
// (walk leases, rate budgets and bars, forming candles), made over a pool
// of connections to it. Its tables come with the store's migrations.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "candles/instance_sharing.h"
#include "candles/postgres_leases.h"
#include "candles/postgres_pool.h"

namespace kd::candles {

// How many connections the service holds for what it shares.
inline constexpr std::size_t SHARING_CONNECTIONS = 8;

// The sharing over `pool`, times converted to and from `clock`.
InstanceSharing postgres_sharing(std::shared_ptr<PostgresPool> pool, Clock& clock,
                                 LeaseTiming timing = {});

// The sharing over a pool of SHARING_CONNECTIONS to `conninfo`. Connects
// nothing yet: while the database is out of reach, the instance walks,
// paces and refreshes on its own.
InstanceSharing open_sharing(const std::string& conninfo, Clock& clock);

}  // namespace kd::candles
