#include "candles/rate_budget.h"

#include <algorithm>
#include <cmath>

namespace kd::candles {

RateBudget::RateBudget(const BudgetShape& shape, Clock& clock)
    : shape_(shape), clock_(clock), tokens_(shape.capacity), refilled_at_ms_(clock.now_ms()) {}

void RateBudget::refill_locked() {
  const std::int64_t now = clock_.now_ms();
  if (now > refilled_at_ms_) {
    tokens_ = std::min(shape_.capacity, tokens_ + static_cast<double>(now - refilled_at_ms_) /
                                                      1000.0 * shape_.refill_per_second);
    refilled_at_ms_ = now;
  }
}

bool RateBudget::try_take(double cost) {
  const std::lock_guard lock(mutex_);
  if (clock_.now_ms() < barred_until_ms_) return false;
  refill_locked();
  if (tokens_ < cost) return false;
  tokens_ -= cost;
  return true;
}

std::optional<std::int64_t> RateBudget::take(double cost, std::stop_token stop) {
  std::int64_t wait_ms = 0;
  {
    const std::lock_guard lock(mutex_);
    const std::int64_t now = clock_.now_ms();
    if (now < barred_until_ms_) return barred_until_ms_;
    refill_locked();
    // The units are taken now, even when that leaves the bucket in debt:
    // the next caller then waits for this debt too, which keeps the order.
    tokens_ -= cost;
    if (tokens_ < 0) {
      wait_ms = static_cast<std::int64_t>(std::ceil(-tokens_ / shape_.refill_per_second * 1000.0));
    }
  }
  if (wait_ms > 0 && !clock_.wait_ms(wait_ms, stop)) {
    const std::lock_guard lock(mutex_);
    tokens_ += cost;
  }
  return std::nullopt;
}

void RateBudget::bar_until(std::int64_t until_ms) {
  const std::lock_guard lock(mutex_);
  barred_until_ms_ = std::max(barred_until_ms_, until_ms);
}

std::optional<std::int64_t> RateBudget::barred_until() {
  const std::lock_guard lock(mutex_);
  if (clock_.now_ms() < barred_until_ms_) return barred_until_ms_;
  return std::nullopt;
}

}  // namespace kd::candles
