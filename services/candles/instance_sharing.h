// What the instances of the candle service over one database share, so
// that together they make one walk per series, keep one rate budget and one
// bar per exchange, and fetch a series' forming candle once a period. A
// member left unset keeps that to the instance itself, as one instance
// alone does.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "candles/forming_share.h"
#include "candles/rate_budget.h"
#include "candles/upstream.h"
#include "candles/walk_leases.h"

namespace kd::candles {

struct InstanceSharing {
  // The leases of the series walked; OneInstanceLeases when null.
  std::shared_ptr<SeriesLeases> leases;
  // The ledger of the rate budget called `name` (the exchange's name, and
  // with " history" its history budget's), shaped `shape`; when empty, or
  // when it gives null, a LocalLedger.
  std::function<std::shared_ptr<BudgetLedger>(const std::string& name, const BudgetShape& shape)>
      ledger;
  // The forming candles; none shared when null.
  std::shared_ptr<FormingShare> forming;
};

}  // namespace kd::candles
