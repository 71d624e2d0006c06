/*
 * Grants a new lease at each request, whatever the series, and it stays held.
 */
#include "candles/walk_leases.h"

namespace kd::candles {
namespace {

class GrantedLease : public Lease {
 public:
  bool held() const override { return true; }
};

}  // namespace

std::unique_ptr<Lease> OneInstanceLeases::try_take(const std::string&) {
  return std::make_unique<GrantedLease>();
}

}  // namespace kd::candles
