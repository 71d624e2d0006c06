#include "candles/guarded_store.h"

namespace kd::candles {

GuardedStore::GuardedStore(const Open& open, SetAside set_aside, Log log)
    : set_aside_(std::move(set_aside)), log_(std::move(log)) {
  try {
    store_ = open();
  } catch (const StoreFault& fault) {
    if (fault.kind() == StoreFault::Kind::busy) {
      // Held by another service: not set aside, but not used either.
      fault_ = "the candle cache is held by another service; candles are not kept";
      log_(std::string("cache: ") + fault.what() + "; answering without a cache");
      return;
    }
    fail(nullptr, fault);
  }
}

std::string GuardedStore::fault() const {
  const std::lock_guard lock(mutex_);
  return fault_;
}

std::shared_ptr<CandleStore> GuardedStore::current() const {
  const std::lock_guard lock(mutex_);
  return store_;
}

void GuardedStore::fail(const std::shared_ptr<CandleStore>& store, const StoreFault& fault) {
  if (ServiceMetrics* metrics = metrics_) metrics->store_failed(fault.kind());
  if (fault.kind() == StoreFault::Kind::busy) {
    log_(std::string("cache: ") + fault.what() + "; this request goes without it");
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    if (!fault_.empty() || store_ != store) return;  // another call set it aside first
    store_.reset();
    // The user's reason names no file: the log has the details.
    fault_ = fault.kind() == StoreFault::Kind::unsafe
                 ? "the candle cache is refused (its folder or file is not the service's own); "
                   "candles are not kept"
                 : "the candle cache cannot be used and was set aside; candles are not kept";
  }
  std::string line = std::string("cache: ") + fault.what();
  // A store that is not the user's own is left as it is.
  if (fault.kind() == StoreFault::Kind::broken && set_aside_) line += "; " + set_aside_();
  log_(line + "; answering without a cache");
}

template <typename Result, typename Call>
Result GuardedStore::guarded(Result fallback, const Call& call) {
  const std::shared_ptr<CandleStore> store = current();
  if (!store) return fallback;
  try {
    return call(*store);
  } catch (const StoreFault& fault) {
    fail(store, fault);
    return fallback;
  }
}

std::vector<FetchedRange> GuardedStore::ranges(const std::string& series) {
  return guarded(std::vector<FetchedRange>{},
                 [&](CandleStore& store) { return store.ranges(series); });
}

std::vector<StoredCandle> GuardedStore::candles(const std::string& series, std::int64_t lo,
                                                std::int64_t hi, std::size_t count) {
  return guarded(std::vector<StoredCandle>{},
                 [&](CandleStore& store) { return store.candles(series, lo, hi, count); });
}

void GuardedStore::add(const std::string& series, const std::vector<StoredCandle>& candles,
                       const FetchedRange& fetched) {
  guarded(0, [&](CandleStore& store) {
    store.add(series, candles, fetched);
    return 0;
  });
}

}  // namespace kd::candles
