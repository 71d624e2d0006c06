#include "candles/guarded_store.h"

#include <algorithm>

namespace kd::candles {
namespace {

// The user's reason for a shared store out of use; the log has the details
// (which may name the database's host).
constexpr const char* SHARED_DOWN =
    "the candle store cannot be reached and is tried again shortly; candles are not kept "
    "until it is back";

}  // namespace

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

GuardedStore::GuardedStore(Open open, StoreRetry retry, Log log)
    : open_(std::move(open)), retry_(retry), wait_(retry.first), log_(std::move(log)) {
  try {
    store_ = open_();
  } catch (const StoreFault& fault) {
    down_ = true;
    fault_ = SHARED_DOWN;
    next_try_ = Clock::now() + wait_;
    log_(std::string("store: ") + fault.what() + "; answering without it until it is back");
  }
}

std::string GuardedStore::fault() const {
  const std::lock_guard lock(mutex_);
  return fault_;
}

std::shared_ptr<CandleStore> GuardedStore::usable() {
  std::unique_lock lock(mutex_);
  if (!retry_ || !down_) return store_;
  const Clock::time_point now = Clock::now();
  if (trying_ || now < next_try_) return nullptr;
  // This call is the try; the others answer without the store meanwhile.
  trying_ = true;
  next_try_ = now + wait_;
  wait_ = std::min(wait_ * 2, retry_->most);
  if (store_) return store_;
  lock.unlock();
  std::unique_ptr<CandleStore> opened;
  try {
    opened = open_();
  } catch (const std::exception&) {
    lock.lock();
    trying_ = false;
    return nullptr;
  }
  lock.lock();
  store_ = std::move(opened);
  return store_;
}

void GuardedStore::end_try() {
  const std::lock_guard lock(mutex_);
  trying_ = false;
}

void GuardedStore::succeeded() {
  {
    const std::lock_guard lock(mutex_);
    if (!down_) return;
    down_ = false;
    trying_ = false;
    fault_.clear();
    wait_ = retry_->first;
  }
  log_("store: back in use");
}

void GuardedStore::fail(const std::shared_ptr<CandleStore>& store, const StoreFault& fault) {
  if (fault.kind() == StoreFault::Kind::busy) {
    log_(std::string("cache: ") + fault.what() + "; this request goes without it");
    return;
  }
  if (retry_) {
    {
      const std::lock_guard lock(mutex_);
      if (down_) return;  // a try that failed, or another call saw it first
      down_ = true;
      fault_ = SHARED_DOWN;
      next_try_ = Clock::now() + wait_;
    }
    log_(std::string("store: ") + fault.what() + "; answering without it until it is back");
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
  const std::shared_ptr<CandleStore> store = usable();
  if (!store) return fallback;
  try {
    Result result = call(*store);
    if (retry_) succeeded();
    return result;
  } catch (const StoreFault& fault) {
    end_try();
    fail(store, fault);
    return fallback;
  } catch (...) {
    // Not a fault of the store (say, out of memory): it goes to the caller.
    end_try();
    throw;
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

StorePage GuardedStore::page(const std::string& series, std::int64_t lo, std::int64_t hi,
                             std::size_t count) {
  return guarded(StorePage{},
                 [&](CandleStore& store) { return store.page(series, lo, hi, count); });
}

void GuardedStore::add(const std::string& series, const std::vector<StoredCandle>& candles,
                       const FetchedRange& fetched) {
  guarded(0, [&](CandleStore& store) {
    store.add(series, candles, fetched);
    return 0;
  });
}

}  // namespace kd::candles
