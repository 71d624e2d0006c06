// A candle store that never takes the service down: when the store under it
// cannot be opened, read or written, it is set aside once, and the service
// goes on without a cache.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "candles/candle_store.h"
#include "candles/service_metrics.h"

namespace kd::candles {

// A CandleStore over the store that `open` gives. Until that store fails it
// answers as that store does. At the first StoreFault (from `open` or any
// call) other than a busy one, it drops the store, calls `set_aside` for a
// broken one (say, renaming its file: it returns what was done), logs one
// line through `log`, and from then on keeps nothing and answers as an empty
// store, fault() saying so. A busy fault only makes that one call answer as
// an empty store; when `open` meets one, the store is not used (nor set
// aside). Safe to use from several threads at once.
class GuardedStore : public CandleStore {
 public:
  using Open = std::function<std::unique_ptr<CandleStore>()>;
  using SetAside = std::function<std::string()>;
  using Log = std::function<void(const std::string&)>;

  GuardedStore(const Open& open, SetAside set_aside, Log log);

  std::string fault() const override;
  std::vector<FetchedRange> ranges(const std::string& series) override;
  std::vector<StoredCandle> candles(const std::string& series, std::int64_t lo, std::int64_t hi,
                                    std::size_t count) override;
  void add(const std::string& series, const std::vector<StoredCandle>& candles,
           const FetchedRange& fetched) override;

  // Counts every fault met from now on in `metrics` (nullptr: no longer).
  void count_faults(ServiceMetrics* metrics) { metrics_ = metrics; }

 private:
  std::shared_ptr<CandleStore> current() const;
  void fail(const std::shared_ptr<CandleStore>& store, const StoreFault& fault);
  // Calls `call` on the store, or returns `fallback` when there is none or
  // it fails.
  template <typename Result, typename Call>
  Result guarded(Result fallback, const Call& call);

  SetAside set_aside_;
  Log log_;
  mutable std::mutex mutex_;
  std::shared_ptr<CandleStore> store_;
  std::string fault_;
  std::atomic<ServiceMetrics*> metrics_ = nullptr;
};

}  // namespace kd::candles
