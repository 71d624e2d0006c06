// What instances of the candle service over one PostgreSQL database share
// (walk leases, rate budgets and bars, forming candles), made over a pool
// of connections to it. Its tables come with the store's migrations.
#pragma once

#include <memory>

#include "candles/instance_sharing.h"
#include "candles/postgres_leases.h"
#include "candles/postgres_pool.h"

namespace kd::candles {

// The sharing over `pool`, times converted to and from `clock`.
InstanceSharing postgres_sharing(std::shared_ptr<PostgresPool> pool, Clock& clock,
                                 LeaseTiming timing = {});

}  // namespace kd::candles
