// Where the service keeps closed candles between requests: per series (an
// exchange, an instrument and an interval), the candles, and the time ranges
// already fetched, so that a gap the exchange has (an interval without
// trades) is known as a gap and not fetched again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kd::candles {

// A fetched range of candle start times, lo <= start < hi. A range whose lo
// is HISTORY_START reaches back to the series' first candle.
struct FetchedRange {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  bool operator==(const FetchedRange&) const = default;
};
inline constexpr std::int64_t HISTORY_START = std::numeric_limits<std::int64_t>::min();

// A stored closed candle: its start and its row as the reply's JSON array.
struct StoredCandle {
  std::int64_t start_ms = 0;
  std::string json;
  bool operator==(const StoredCandle&) const = default;
};

// What one read of a store gives for a page of a walk: the fetched ranges
// and the candles, as they stood at one moment.
struct StorePage {
  std::vector<FetchedRange> ranges;
  std::vector<StoredCandle> candles;
};

// The store cannot do its work. `unsafe`: its folder or file is not the
// user's own (another user's, a symbolic link), so it is not touched at all;
// `broken`: it cannot be opened, read or written (a damaged file, a
// read-only folder, a full disk, a lost connection); `busy`: another user of
// a shared store held it too long, and a later try may succeed. A bad
// argument is not a StoreFault. what() is the reason for the log.
class StoreFault : public std::runtime_error {
 public:
  enum class Kind { unsafe, broken, busy };
  StoreFault(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The store's contract, for SQLite on one machine and for a shared database
// behind several instances of the service. Implementations are safe to use
// from several threads at once; a failure throws StoreFault.
class CandleStore {
 public:
  virtual ~CandleStore() = default;

  // Why the store keeps nothing any more and answers as an empty one (it
  // was set aside after a fault), or "" while it works.
  virtual std::string fault() const { return {}; }

  // The fetched ranges of `series`, merged (no two overlap or touch), oldest
  // first.
  virtual std::vector<FetchedRange> ranges(const std::string& series) = 0;

  // Up to `count` candles of `series` with lo <= start < hi, newest first.
  virtual std::vector<StoredCandle> candles(const std::string& series, std::int64_t lo,
                                            std::int64_t hi, std::size_t count) = 0;

  // The fetched ranges of `series` (as ranges() gives them) and, read at the
  // same moment, up to `count` candles with lo <= start < hi from the
  // fetched range that holds the candle before `hi` (range.lo < hi <=
  // range.hi), newest first; no candles when no range holds it. Between
  // the two reads of this default another writer may change the store: a
  // store shared by several writers reads both at once.
  virtual StorePage page(const std::string& series, std::int64_t lo, std::int64_t hi,
                         std::size_t count) {
    StorePage page{ranges(series), {}};
    for (const FetchedRange& range : page.ranges) {
      if (range.lo < hi && hi <= range.hi) {
        page.candles = candles(series, std::max(lo, range.lo), hi, count);
        break;
      }
    }
    return page;
  }

  // Stores `candles` (replacing any with the same start) and records
  // `fetched` as fetched, merged with the ranges it overlaps or touches, as
  // one change.
  virtual void add(const std::string& series, const std::vector<StoredCandle>& candles,
                   const FetchedRange& fetched) = 0;
};

// A store that keeps nothing (the service's --no-cache).
class NoStore : public CandleStore {
 public:
  std::vector<FetchedRange> ranges(const std::string&) override { return {}; }
  std::vector<StoredCandle> candles(const std::string&, std::int64_t, std::int64_t,
                                    std::size_t) override {
    return {};
  }
  void add(const std::string&, const std::vector<StoredCandle>&, const FetchedRange&) override {}
};

}  // namespace kd::candles
