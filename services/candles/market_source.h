// Candles of a real exchange for GET /csv/coin: the request checked, then
// one walk per set of identical requests, paging through the exchange and
// the store.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "candles/candle_paging.h"
#include "candles/candle_service.h"
#include "candles/candle_store.h"
#include "candles/fetch_coalescing.h"
#include "candles/rate_budget.h"
#include "candles/upstream.h"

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
};

// Safe to use from several threads at once.
class MarketSource {
 public:
  explicit MarketSource(MarketSourceConfig config);

  struct Answer {
    std::optional<Reply> refusal;    // a malformed request, refused at once
    std::shared_ptr<Flight> flight;  // otherwise: the rows as they come
  };
  // Checks the request (instId, bar and limit as the synthetic source reads
  // them, and an interval the exchange offers) and returns a refusal with
  // status 400 and the reason, or the flight of the walk that serves it:
  // a new one, or the one already running for the same request.
  Answer answer(const Query& query);

  const Exchange& exchange() const { return *config_.exchange; }
  // How many walks have been started (identical requests share one).
  std::size_t walks() const { return coalescer_.started(); }

 private:
  MarketSourceConfig config_;
  RateBudget budget_;
  FormingCandles forming_;
  Upstream upstream_;
  // Last, so that its destructor stops and joins the walks before the rest
  // goes away.
  FetchCoalescer coalescer_;
};

}  // namespace kd::candles
