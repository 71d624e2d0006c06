// The rate budget of one upstream: a token bucket that paces calls below the
// exchange's published limits, and the time until which the exchange has
// asked not to be called at all.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "candles/upstream.h"

namespace kd::candles {

// Safe to use from several threads at once.
class RateBudget {
 public:
  // The bucket starts full.
  RateBudget(const BudgetShape& shape, Clock& clock);

  // Takes `cost` units, waiting (on the clock) until the bucket holds them;
  // calls that wait are served in the order they asked. Returns the time
  // until which the upstream is barred instead, without waiting or taking
  // anything, when it is barred now.
  std::optional<std::int64_t> take(double cost);

  // Bars the upstream until `until_ms` (an earlier time than a bar already
  // in force changes nothing).
  void bar_until(std::int64_t until_ms);

  // The end of the bar in force now, if any.
  std::optional<std::int64_t> barred_until();

 private:
  BudgetShape shape_;
  Clock& clock_;
  std::mutex mutex_;
  double tokens_;
  std::int64_t refilled_at_ms_;
  std::int64_t barred_until_ms_ = 0;
};

}  // namespace kd::candles
