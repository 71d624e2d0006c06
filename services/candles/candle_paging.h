// Paging back in time through one exchange's candles, newest first, taking
// what the store already holds and fetching only what is missing.
#pragma once

#include <atomic>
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
#include "candles/fetch_coalescing.h"
#include "candles/forming_share.h"
#include "candles/rate_budget.h"
#include "candles/upstream.h"
#include "candles/upstream_health.h"
#include "candles/walk_leases.h"

namespace kd::candles {

// The reply codes of the candle service besides "0" (success) and the
// malformed request's BAD_REQUEST_CODE.
inline constexpr const char* UNKNOWN_INSTRUMENT_CODE = "51001";
inline constexpr const char* LIMITED_CODE = "50011";
inline constexpr const char* UPSTREAM_FAULT_CODE = "50001";

// The store's name of a series: "okx|BTC-USDT|1H".
std::string series_key(const Exchange& exchange, const Instrument& instrument,
                       const Interval& interval);

// The newest candles of each series that are not closed yet (the forming
// one, and any the exchange still marks forming), as last fetched, so that
// requests are answered without a call for them. Safe to use from several
// threads.
class FormingCandles {
 public:
  // How long a fetched forming candle is served again without a call when
  // nothing refreshes it in the background.
  static constexpr std::int64_t FRESH_MS = 3000;

  // Entries are served for `serve_ms` after they were fetched: FRESH_MS, or
  // longer where a background refresh keeps them fresh. With `share`, the
  // entries are shared with other instances of the service: an entry put is
  // stored there too, and pull() takes one found there when it is newer
  // than the instance's own. usable() and fetched_at() read the instance's
  // own only, so that answering a request never waits for the share. A
  // fault of the share leaves the instance on its own entries.
  explicit FormingCandles(std::int64_t serve_ms = FRESH_MS, FormingShare* share = nullptr)
      : serve_ms_(serve_ms), share_(share) {}

  using Entry = FormingEntry;
  // The entry of `series` that may be served at `now_ms` instead of a call:
  // fetched less than the serve time ago, and for the same forming candle
  // unless a background refresh keeps it (serve time above FRESH_MS).
  std::optional<Entry> usable(const std::string& series, std::int64_t forming_start_ms,
                              std::int64_t now_ms);
  // When `series` was last fetched, if ever.
  std::optional<std::int64_t> fetched_at(const std::string& series);
  void put(const std::string& series, Entry entry);

  // True when this instance should fetch the series' newest page now: always
  // without a share, else for one instance a `period_ms`.
  bool claim(const std::string& series, std::int64_t period_ms);
  // Takes the share's entry of `series` when it is newer than this
  // instance's own.
  void pull(const std::string& series);

 private:
  std::int64_t serve_ms_;
  FormingShare* share_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// One exchange as the service calls it: the adapter, the origin its paths
// go to (empty for the adapter's own), the fetch and the rate budgets.
struct Upstream {
  const Exchange& exchange;
  std::string origin;
  HttpFetch fetch;
  RateBudget& budget;
  // Added, after "; ", to the reason sent when the exchange cannot be
  // reached (say, how to get demo candles instead); may be "".
  std::string offline_hint = {};
  // The budget of calls marked `history`, when the exchange counts them
  // apart; nullptr for `budget`.
  RateBudget* history_budget = nullptr;
  // What is remembered of failures; nullptr to remember none.
  UpstreamHealth* health = nullptr;
  // The rows a bounded older page really gives, once learned (0 before);
  // nullptr to learn it anew on every walk.
  std::atomic<std::size_t>* bounded_rows = nullptr;
  // The leases that make one walk per series across instances; nullptr
  // for a walk that always calls the exchange itself.
  SeriesLeases* leases = nullptr;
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

// The most pages of one walk on their way at once.
inline constexpr std::size_t PAGES_IN_FLIGHT = 16;
// A bar or Retry-After up to this long is waited within the walk; a longer
// one is answered from the store with the reason.
inline constexpr std::int64_t SHORT_BAR_MS = 5000;

// Adds to `rows` the newest candles of `instrument` at `interval`, newest
// first, until rows.need() (which may grow meanwhile) or the series' first
// candle, then finishes `rows`: first the candles not closed yet (from
// `forming` when it has a usable entry, else from the exchange), then closed
// candles back in time, from `store` where it has fetched them and from the
// exchange where not. Closed candles fetched go into `store`. Pages whose
// time bounds are known ahead (every interval but months) are fetched up to
// PAGES_IN_FLIGHT at once, paced by the rate budget. An unknown instrument
// ends the walk before any row with its reason. When the exchange bars
// calls for longer than SHORT_BAR_MS, fails or is known to be down, the walk
// goes on with what the store holds, and the result carries the reason.
// With `upstream.leases` (and `forming`), the walk calls the exchange only
// while it holds the series' lease: without it, it serves the candles not
// closed yet from `forming` and the closed ones from `store` as the
// lease's holder stores them, waiting for them, and takes the lease once
// it is free to fetch the rest itself. A walk whose fetching stops gives
// its lease up.
// Ends soon, giving back its place in the budget, once rows' stop token is
// requested.
PagingResult page_candles(const Upstream& upstream, CandleStore& store, FormingCandles* forming,
                          Clock& clock, const Instrument& instrument, const Interval& interval,
                          WalkRows& rows);

// The same for one caller wanting `limit` rows, handed to `emit` one by one
// once the walk has ended.
PagingResult page_candles(const Upstream& upstream, CandleStore& store, FormingCandles* forming,
                          Clock& clock, const Instrument& instrument, const Interval& interval,
                          std::size_t limit, const std::function<void(const std::string&)>& emit,
                          std::stop_token stop = {});

// Fetches the newest page of the series in the background: refreshes its
// entry in `forming` and stores the candles closed since, only when the
// rate budget has room now and no walk waits for it. Returns false when it
// made no call.
bool refresh_forming(const Upstream& upstream, CandleStore& store, FormingCandles& forming,
                     Clock& clock, const Instrument& instrument, const Interval& interval,
                     std::stop_token stop);

}  // namespace kd::candles
