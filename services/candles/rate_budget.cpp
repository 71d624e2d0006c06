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
  std::unique_lock lock(mutex_);
  const std::int64_t now = clock_.now_ms();
  if (now < barred_until_ms_) return barred_until_ms_;
  refill_locked();
  // The units are taken now, even when that leaves the bucket in debt: the
  // next caller then waits for this debt too, which keeps the order.
  tokens_ -= cost;
  if (tokens_ >= 0) return std::nullopt;
  const auto me = waiters_.insert(waiters_.end(), Waiter{-tokens_, now, {}});
  for (;;) {
    const double refilled =
        static_cast<double>(clock_.now_ms() - me->taken_at_ms) / 1000.0 * shape_.refill_per_second;
    const auto wait_ms = static_cast<std::int64_t>(
        std::ceil((me->need - refilled) / shape_.refill_per_second * 1000.0));
    if (wait_ms <= 0) break;
    std::stop_source wake = me->wake;
    lock.unlock();
    bool slept = false;
    {
      const std::stop_callback stopped(stop, [wake]() mutable { wake.request_stop(); });
      slept = clock_.wait_ms(wait_ms, wake.get_token());
    }
    lock.lock();
    if (stop.stop_requested()) {
      // Its place goes to those behind it, and its units to the bucket.
      tokens_ += cost;
      for (auto behind = std::next(me); behind != waiters_.end(); ++behind) {
        behind->need -= cost;
        behind->wake.request_stop();
      }
      waiters_.erase(me);
      return std::nullopt;
    }
    if (!slept) me->wake = std::stop_source();  // woken to count again
  }
  waiters_.erase(me);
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
