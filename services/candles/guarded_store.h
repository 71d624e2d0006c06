// A candle store that never takes the service down: when the store under it
// cannot be opened, read or written, the service goes on without a cache.
// A store in a file is set aside once; a shared database is tried again
// until it is back.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "candles/candle_store.h"
#include "candles/service_metrics.h"

namespace kd::candles {

// How a store that failed is tried again: after its fault, calls answer as
// an empty store for `first`, then the next call tries it; every try that
// fails doubles the wait, up to `most`.
struct StoreRetry {
  std::chrono::milliseconds first{250};
  std::chrono::milliseconds most{5000};
};

// A CandleStore over the store that `open` gives. While that store works it
// answers as that store does. A busy fault only makes that one call answer
// as an empty store; when `open` meets one, the store is not used (nor set
// aside). Any other fault depends on how the GuardedStore was made:
//
// - with `set_aside` (a file): at the first fault (from `open` or any
//   call) the store is dropped, `set_aside` called for a broken one (say,
//   renaming its file: it returns what was done), one line logged through
//   `log`, and from then on it keeps nothing and answers as an empty store,
//   fault() saying so;
// - with a StoreRetry (a shared database, which comes back once the
//   database does): the fault is logged once, calls answer as an empty
//   store, fault() saying so, and the store (or `open`, when it never
//   opened) is tried again as StoreRetry says; at the first call that
//   succeeds, fault() is "" again and the return is logged. An exception
//   other than StoreFault from `open` in the constructor goes to the caller
//   (the service then refuses to start); at a later try it counts as a
//   fault.
//
// Safe to use from several threads at once.
class GuardedStore : public CandleStore {
 public:
  using Open = std::function<std::unique_ptr<CandleStore>()>;
  using SetAside = std::function<std::string()>;
  using Log = std::function<void(const std::string&)>;

  GuardedStore(const Open& open, SetAside set_aside, Log log);
  GuardedStore(Open open, StoreRetry retry, Log log);

  std::string fault() const override;
  std::vector<FetchedRange> ranges(const std::string& series) override;
  std::vector<StoredCandle> candles(const std::string& series, std::int64_t lo, std::int64_t hi,
                                    std::size_t count) override;
  StorePage page(const std::string& series, std::int64_t lo, std::int64_t hi,
                 std::size_t count) override;
  void add(const std::string& series, const std::vector<StoredCandle>& candles,
           const FetchedRange& fetched) override;

  // Counts every fault met from now on in `metrics` (nullptr: no longer).
  void count_faults(ServiceMetrics* metrics) { metrics_ = metrics; }

 private:
  using Clock = std::chrono::steady_clock;

  // The store to call now; null while there is none or, for a store that
  // is retried, until its next try.
  std::shared_ptr<CandleStore> usable();
  void fail(const std::shared_ptr<CandleStore>& store, const StoreFault& fault);
  // A store that is retried answered: it is back.
  void succeeded();
  // A call ended whichever way: a try it was is over, and the next may come.
  void end_try();
  // Calls `call` on the store, or returns `fallback` when there is none or
  // it fails.
  template <typename Result, typename Call>
  Result guarded(Result fallback, const Call& call);

  Open open_;  // kept only when the store is retried
  std::optional<StoreRetry> retry_;
  // For a store that is retried: whether it is out of use, when it is tried
  // next, the wait after that, and whether a try is under way (all guarded
  // by mutex_).
  bool down_ = false;
  Clock::time_point next_try_{};
  std::chrono::milliseconds wait_{0};
  bool trying_ = false;
  SetAside set_aside_;
  Log log_;
  mutable std::mutex mutex_;
  std::shared_ptr<CandleStore> store_;
  std::string fault_;
  std::atomic<ServiceMetrics*> metrics_ = nullptr;
};

}  // namespace kd::candles
