// Paging back in time through one exchange's candles, newest first, taking
// what the store already holds and fetching only what is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "candles/candle_store.h"
#include "candles/rate_budget.h"
#include "candles/upstream.h"

namespace kd::candles {

// The reply codes of the candle service besides "0" (success) and the
// malformed request's BAD_REQUEST_CODE.
inline constexpr const char* UNKNOWN_INSTRUMENT_CODE = "51001";
inline constexpr const char* LIMITED_CODE = "50011";
inline constexpr const char* UPSTREAM_FAULT_CODE = "50001";

// The store's name of a series: "okx|BTC-USDT|1H".
std::string series_key(const Exchange& exchange, const Instrument& instrument,
                       const Interval& interval);

// The newest, still forming candle of each series as last fetched, so that
// requests within a few seconds of each other fetch it once. Safe to use
// from several threads.
class FormingCandles {
 public:
  // How long a fetched forming candle is served again.
  static constexpr std::int64_t FRESH_MS = 3000;

  struct Entry {
    std::int64_t forming_start_ms = 0;  // the start of the candle that was forming
    std::int64_t fetched_at_ms = 0;
    // The candles the exchange still formed, newest first (none when it had
    // none): its forming one, and one it had not yet confirmed as closed.
    std::vector<StoredCandle> rows;
  };
  // The entry of `series` when it was fetched less than FRESH_MS before
  // `now_ms` for the same forming candle.
  std::optional<Entry> fresh(const std::string& series, std::int64_t forming_start_ms,
                             std::int64_t now_ms);
  void put(const std::string& series, Entry entry);

 private:
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// One exchange as the service calls it: the adapter, the origin its paths
// go to (empty for the adapter's own), the fetch and the rate budget.
struct Upstream {
  const Exchange& exchange;
  std::string origin;
  HttpFetch fetch;
  RateBudget& budget;
  // Added, after "; ", to the reason sent when the exchange cannot be
  // reached (say, how to get demo candles instead); may be "".
  std::string offline_hint = {};
};

// How a walk ended: "0" and "" when it served what was asked (or all there
// is), otherwise a code and the reason for the user. `calls` counts the
// upstream calls made.
struct PagingResult {
  std::string code = "0";
  std::string msg;
  std::size_t rows = 0;
  std::size_t calls = 0;
};

// Hands `emit` up to `limit` rows of `instrument` at `interval`, newest
// first: the forming candle (fetched fresh, or from `forming` when fetched
// less than a few seconds ago), then closed candles back in time, from
// `store` where it has fetched them and from the exchange where not, until
// the limit or the first candle of the series. Closed candles fetched go into
// `store`. An unknown instrument ends the walk before any row with its reason.
// When the exchange bars calls or a call fails, the walk goes on with what
// the store holds, and the result carries the reason.
PagingResult page_candles(const Upstream& upstream, CandleStore& store, FormingCandles* forming,
                          Clock& clock, const Instrument& instrument, const Interval& interval,
                          std::size_t limit, const std::function<void(const std::string&)>& emit,
                          std::stop_token stop = {});

}  // namespace kd::candles
