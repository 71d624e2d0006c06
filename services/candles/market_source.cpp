/*
 * Checks a query at once and answers a bad one with a finished 400 reply; for a good one it
 * returns a Flight that page_candles fills on another thread.
 */
#include "candles/market_source.h"

namespace kd::candles {

// config_ must be initialized first, because budget_ and upstream_ are built from it.
MarketSource::MarketSource(MarketSourceConfig config)
    : config_(std::move(config)),
      budget_(config_.exchange->budget(), *config_.clock),
      upstream_{*config_.exchange, config_.origin, config_.fetch, budget_, config_.offline_hint} {
  if (!config_.store) config_.store = std::make_shared<NoStore>();
}

MarketSource::Answer MarketSource::answer(const Query& query) {
  CandleRequest request;
  try {
    request = read_candle_request(query, config_.cap);
    // An interval known to the service can still be lacking at this exchange.
    if (!config_.exchange->interval_code(*request.interval)) {
      throw BadRequest("interval " + std::string(request.interval->name) + " is not offered by " +
                       std::string(config_.exchange->title()));
    }
  } catch (const BadRequest& bad) {
    return Answer{Reply{400, error_body(bad.what()), std::nullopt}, nullptr};
  }
  // The limit is part of the key, so requests for 100 and 200 candles run separately.
  const std::string key = series_key(*config_.exchange, request.instrument, *request.interval) +
                          "|" + std::to_string(request.limit);
  // Copies `request`, since the work can outlast this call.
  auto flight = coalescer_.join(key, [this, request](Flight& flight, std::stop_token stop) {
    const PagingResult result = page_candles(
        upstream_, *config_.store, &forming_, *config_.clock, request.instrument, *request.interval,
        request.limit, [&flight](const std::string& row) { flight.add(row); }, stop);
    flight.finish(result.code, result.msg);
  });
  return Answer{std::nullopt, std::move(flight)};
}

}  // namespace kd::candles
