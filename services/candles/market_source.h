// Candles of a real exchange for GET /csv/coin: the request checked, then
// one walk per series, whatever the limits asked, paging through the
// exchange and the store; the forming candles of the series being asked for
// are kept fresh in the background.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "candles/candle_paging.h"
#include "candles/candle_service.h"
#include "candles/candle_store.h"
#include "candles/fetch_coalescing.h"
#include "candles/instance_sharing.h"
#include "candles/rate_budget.h"
#include "candles/upstream.h"
#include "candles/upstream_health.h"
#include "candles/warm_replies.h"

namespace kd::candles {

struct MarketSourceConfig {
  const Exchange* exchange = nullptr;
  std::string origin;  // replaces the exchange's own origins when not empty
  // Added to the reason sent when the exchange cannot be reached; may be "".
  std::string offline_hint;
  HttpFetch fetch;
  std::shared_ptr<CandleStore> store;  // NoStore for none
  Clock* clock = &system_clock();
  std::size_t cap = DEFAULT_CAP;  // the largest accepted limit
  // Refresh the forming candles of the series asked for in the background;
  // off, each walk fetches its own once it is a few seconds old.
  bool refresh = true;
};

// Safe to use from several threads at once.
class MarketSource {
 public:
  // How often a series' forming candle is refreshed while it is asked for,
  // and for how long after the last request.
  static constexpr std::int64_t REFRESH_EVERY_MS = 3000;
  static constexpr std::int64_t ASKED_FOR_MS = 60'000;

  // With `sharing`, over what the instances of the service share; without,
  // on its own.
  explicit MarketSource(MarketSourceConfig config, InstanceSharing sharing = {});
  ~MarketSource();
  MarketSource(const MarketSource&) = delete;
  MarketSource& operator=(const MarketSource&) = delete;

  // Called with a streamed reply's whole body and rows once it has ended
  // with code "0" and no reason.
  using KeepReply = std::function<void(std::string body, std::size_t rows)>;
  struct Answer {
    std::optional<Reply> refusal;    // a malformed request, refused at once
    std::shared_ptr<Flight> flight;  // otherwise: the rows as they come
    // When set, keeps the reply for warm_reply() if it still carries the
    // freshest candles not yet closed when it ends.
    KeepReply keep;
  };
  // The kept bytes of a reply to `query` (see WarmReplies) when its closed
  // candles were all served from the store and the candles not yet closed
  // it carries are still the freshest known; none otherwise, or for a
  // malformed request. Makes no call and starts no walk.
  std::optional<WarmReply> warm_reply(const Query& query);
  // Checks the request (instId, bar and limit as the synthetic source reads
  // them, and an interval the exchange offers) and returns a refusal with
  // status 400 and the reason, or a reader of the walk that serves its
  // series: a new one, or the one already running, extended to the limit.
  Answer answer(const Query& query);

  const Exchange& exchange() const { return *config_.exchange; }
  // How many walks have been started, and how many run now.
  std::size_t walks() const { return coalescer_.started(); }
  std::size_t running_walks() const { return coalescer_.running(); }
  const WarmReplies& warm_replies() const { return warm_; }

 private:
  // A series asked for, and when it was last.
  struct Asked {
    Instrument instrument;
    const Interval* interval = nullptr;
    std::int64_t at_ms = 0;
  };
  // The forming candles a walk for `key` started now would send, if known.
  std::optional<FormingCandles::Entry> forming_now(const std::string& key,
                                                   const Interval& interval);
  // Refreshes the forming candles of the series asked for lately.
  void refresh_loop(std::stop_token stop);
  // The ledger of the budget called `name`, or null for a local one.
  std::shared_ptr<BudgetLedger> ledger(const std::string& name, const BudgetShape& shape) const;

  MarketSourceConfig config_;
  InstanceSharing sharing_;
  RateBudget budget_;
  std::optional<RateBudget> history_budget_;
  UpstreamHealth health_;
  std::atomic<std::size_t> bounded_rows_ = 0;
  FormingCandles forming_;
  Upstream upstream_;
  std::mutex asked_mutex_;
  std::map<std::string, Asked> asked_;
  WarmReplies warm_;
  // Last, so that their destructors stop and join the walks and the
  // refresh before the rest goes away.
  FetchCoalescer coalescer_;
  std::jthread refresher_;
};

}  // namespace kd::candles
