/*
 * Builds the sharing between service instances from PostgreSQL-backed leases, ledgers and forming
 * candles, all working over one pool.
 */
#include "candles/shared_instances.h"

#include "candles/postgres_forming.h"
#include "candles/postgres_ledger.h"

namespace kd::candles {

InstanceSharing postgres_sharing(std::shared_ptr<PostgresPool> pool, Clock& clock,
                                 LeaseTiming timing) {
  InstanceSharing sharing;
  sharing.leases = std::make_shared<PostgresLeases>(pool, timing);
  // The pool is held by a copied pointer, but `clock` only by reference, so it must outlive this
  // function object.
  sharing.ledger = [pool, &clock](const std::string& name, const BudgetShape& shape) {
    return std::make_shared<PostgresLedger>(pool, name, shape, clock);
  };
  sharing.forming = std::make_shared<PostgresForming>(pool, clock);
  return sharing;
}

InstanceSharing open_sharing(const std::string& conninfo, Clock& clock) {
  return postgres_sharing(std::make_shared<PostgresPool>(conninfo, SHARING_CONNECTIONS), clock);
}

}  // namespace kd::candles
