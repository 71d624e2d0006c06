// The rate budget of one upstream: a token bucket that paces calls below the
// exchange's published limits, and the time until which the exchange has
// asked not to be called at all. The bucket and the bar are kept in a
// ledger: in the process for one instance of the service, or in a database
// that several instances share, so that their calls together stay within
// the limits.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "candles/upstream.h"

namespace kd::candles {

// Where a rate budget keeps its tokens and its bar. Each call is one atomic
// change, whoever else uses the same ledger meanwhile; times are on the
// caller's clock. Implementations are safe to use from several threads.
class BudgetLedger {
 public:
  virtual ~BudgetLedger() = default;

  struct Taken {
    // Set when the upstream is barred now: nothing was taken.
    std::optional<std::int64_t> barred_until;
    // Otherwise what the bucket holds after taking, below zero when the
    // caller took units that still have to refill (its wait).
    double tokens = 0;
  };
  // Unless the upstream is barred now: adds what has refilled and takes
  // `cost`, even when that leaves the bucket in debt.
  virtual Taken take(double cost) = 0;
  // Takes `cost` only when the bucket holds it now and the upstream is not
  // barred.
  virtual bool try_take(double cost) = 0;
  // Returns `cost` units taken by a caller that no longer makes its call.
  virtual void give_back(double cost) = 0;
  // Bars the upstream until `until_ms` (an earlier time than a bar already
  // in force changes nothing).
  virtual void bar_until(std::int64_t until_ms) = 0;
  // The end of the bar in force now, if any.
  virtual std::optional<std::int64_t> barred_until() = 0;
};

// The ledger of one instance: the bucket and the bar in memory. It starts
// full.
class LocalLedger : public BudgetLedger {
 public:
  LocalLedger(const BudgetShape& shape, Clock& clock);

  Taken take(double cost) override;
  bool try_take(double cost) override;
  void give_back(double cost) override;
  void bar_until(std::int64_t until_ms) override;
  std::optional<std::int64_t> barred_until() override;

 private:
  // Adds what has refilled since the last call. Called with the mutex held.
  void refill_locked();

  BudgetShape shape_;
  Clock& clock_;
  std::mutex mutex_;
  double tokens_;
  std::int64_t refilled_at_ms_;
  std::int64_t barred_until_ms_ = 0;
};

// Safe to use from several threads at once.
class RateBudget {
 public:
  // Over `ledger`, or a LocalLedger of its own (which starts full) when
  // null.
  RateBudget(const BudgetShape& shape, Clock& clock,
             std::shared_ptr<BudgetLedger> ledger = nullptr);

  // Takes `cost` units, waiting (on the clock) until the bucket holds them;
  // calls of this budget that wait are served in the order they asked.
  // Returns the time until which the upstream is barred instead, without
  // waiting or taking anything, when it is barred now, or without taking
  // anything once it has waited when a bar came meanwhile (set through this
  // budget or another user of its ledger). When `stop` is requested while
  // it waits, it gives the units back and its place in the queue: the calls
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
  // A call waiting for its units: how many must refill after `taken_at_ms`
  // before it may go, and how to wake it when one ahead of it gives up.
  struct Waiter {
    double need;
    std::int64_t taken_at_ms;
    std::stop_source wake;
  };
  // Gives the units of `me` back and its place to those behind it, and
  // forgets it. Called with the mutex held.
  void leave_locked(std::list<Waiter>::iterator me, double cost);

  BudgetShape shape_;
  Clock& clock_;
  std::shared_ptr<BudgetLedger> ledger_;
  std::mutex mutex_;           // held while a call takes, so waiters queue in order
  std::list<Waiter> waiters_;  // in the order they asked
};

}  // namespace kd::candles
