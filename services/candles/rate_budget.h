// The rate budget of one upstream: a token bucket that paces calls below the
// exchange's published limits, and the time until which the exchange has
// asked not to be called at all.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>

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
  // anything, when it is barred now. When `stop` is requested while it
  // waits, it gives the units back and its place in the queue: the calls
  // behind it and later ones no longer wait for them. It then returns at
  // once; the caller sees the stop requested.
  std::optional<std::int64_t> take(double cost, std::stop_token stop = {});

  // Takes `cost` units only when the bucket holds them now and no call
  // waits for it, and when the upstream is not barred: work that may wait
  // (a background refresh) never delays a call that waits.
  bool try_take(double cost);

  // Bars the upstream until `until_ms` (an earlier time than a bar already
  // in force changes nothing).
  void bar_until(std::int64_t until_ms);

  // The end of the bar in force now, if any.
  std::optional<std::int64_t> barred_until();

 private:
  // Adds what has refilled since the last call. Called with the mutex held.
  void refill_locked();

  // A call waiting for its units: how many must refill after `taken_at_ms`
  // before it may go, and how to wake it when one ahead of it gives up.
  struct Waiter {
    double need;
    std::int64_t taken_at_ms;
    std::stop_source wake;
  };

  BudgetShape shape_;
  Clock& clock_;
  std::mutex mutex_;
  double tokens_;
  std::int64_t refilled_at_ms_;
  std::int64_t barred_until_ms_ = 0;
  std::list<Waiter> waiters_;  // in the order they asked
};

}  // namespace kd::candles
