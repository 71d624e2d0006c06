/*
 * Paces calls with a token bucket that may go into debt. RateBudget::take charges the ledger at
 * once; a negative balance becomes a Waiter's need, and the call sleeps until the refill covers
 * it. RateBudget's mutex spans the charge and the queueing, so both happen in the same order, and
 * is released during the sleep. LocalLedger guards its own bucket and bar with a second mutex.
 */
#include "candles/rate_budget.h"

#include <algorithm>
#include <cmath>

namespace kd::candles {

LocalLedger::LocalLedger(const BudgetShape& shape, Clock& clock)
    : shape_(shape), clock_(clock), tokens_(shape.capacity), refilled_at_ms_(clock.now_ms()) {}

void LocalLedger::refill_locked() {
  const std::int64_t now = clock_.now_ms();
  if (now > refilled_at_ms_) {
    // At 4 units a second, 500 ms add 2: 4 tokens become 6, or the capacity if that is less.
    tokens_ = std::min(shape_.capacity, tokens_ + static_cast<double>(now - refilled_at_ms_) /
                                                      1000.0 * shape_.refill_per_second);
    refilled_at_ms_ = now;
  }
}

BudgetLedger::Taken LocalLedger::take(double cost) {
  const std::lock_guard lock(mutex_);
  if (clock_.now_ms() < barred_until_ms_) return Taken{barred_until_ms_, 0};
  refill_locked();
  tokens_ -= cost;
  return Taken{std::nullopt, tokens_};
}

bool LocalLedger::try_take(double cost) {
  const std::lock_guard lock(mutex_);
  if (clock_.now_ms() < barred_until_ms_) return false;
  refill_locked();
  if (tokens_ < cost) return false;
  tokens_ -= cost;
  return true;
}

void LocalLedger::give_back(double cost) {
  const std::lock_guard lock(mutex_);
  tokens_ += cost;
}

void LocalLedger::bar_until(std::int64_t until_ms) {
  const std::lock_guard lock(mutex_);
  barred_until_ms_ = std::max(barred_until_ms_, until_ms);
}

std::optional<std::int64_t> LocalLedger::barred_until() {
  const std::lock_guard lock(mutex_);
  if (clock_.now_ms() < barred_until_ms_) return barred_until_ms_;
  return std::nullopt;
}

RateBudget::RateBudget(const BudgetShape& shape, Clock& clock, std::shared_ptr<BudgetLedger> ledger)
    : shape_(shape),
      clock_(clock),
      ledger_(ledger ? std::move(ledger) : std::make_shared<LocalLedger>(shape, clock)) {}

bool RateBudget::try_take(double cost) {
  return ledger_->try_take(cost);
}

void RateBudget::leave_locked(std::list<Waiter>::iterator me, double cost) {
  ledger_->give_back(cost);
  for (auto behind = std::next(me); behind != waiters_.end(); ++behind) {
    // The debt of those behind includes this cost. From an empty bucket, costs 5 and 3 give needs
    // 5 and 8; when the first leaves, the second needs 3 and is woken to recount.
    behind->need -= cost;
    behind->wake.request_stop();
  }
  waiters_.erase(me);
}

std::optional<std::int64_t> RateBudget::take(double cost, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const std::int64_t now = clock_.now_ms();
  // The units are taken now, even when that leaves the bucket in debt: the
  // next caller then waits for this debt too, which keeps the order.
  const BudgetLedger::Taken taken = ledger_->take(cost);
  if (taken.barred_until) return taken.barred_until;
  if (taken.tokens >= 0) return std::nullopt;
  // A list, so that `me` stays valid while other calls join or leave during the unlocked sleep.
  const auto me = waiters_.insert(waiters_.end(), Waiter{-taken.tokens, now, {}});
  for (;;) {
    const double refilled =
        static_cast<double>(clock_.now_ms() - me->taken_at_ms) / 1000.0 * shape_.refill_per_second;
    // Rounded up so that the sleep never ends short of the units: 2 missing at 4 a second give 500
    // ms.
    const auto wait_ms = static_cast<std::int64_t>(
        std::ceil((me->need - refilled) / shape_.refill_per_second * 1000.0));
    if (wait_ms <= 0) break;
    // The copy shares its stop state with the queued one, so a wake sent after the unlock still
    // reaches this sleep.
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
      leave_locked(me, cost);
      return std::nullopt;
    }
    // A stop source cannot be reset; keeping the used one would leave the next wait already
    // stopped.
    if (!slept) me->wake = std::stop_source();  // woken to count again
    if (const auto until = ledger_->barred_until()) {
      // A bar came while it waited: the call is not made.
      leave_locked(me, cost);
      return until;
    }
  }
  // The units stay spent, so the needs of those behind do not change.
  waiters_.erase(me);
  return std::nullopt;
}

void RateBudget::bar_until(std::int64_t until_ms) {
  ledger_->bar_until(until_ms);
}

std::optional<std::int64_t> RateBudget::barred_until() {
  return ledger_->barred_until();
}

}  // namespace kd::candles
