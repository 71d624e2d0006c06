#include "candles/market_source.h"

#include <vector>

namespace kd::candles {
namespace {

// How long the refresh sleeps between two looks at the series.
constexpr std::int64_t REFRESH_TICK_MS = 250;

}  // namespace

MarketSource::MarketSource(MarketSourceConfig config)
    : config_(std::move(config)),
      budget_(config_.exchange->budget(), *config_.clock),
      health_(*config_.clock),
      // A background refresh keeps entries fresh; they are served for as
      // long as the series is asked for.
      forming_(config_.refresh ? ASKED_FOR_MS : FormingCandles::FRESH_MS),
      upstream_{*config_.exchange, config_.origin, config_.fetch, budget_, config_.offline_hint} {
  if (!config_.store) config_.store = std::make_shared<NoStore>();
  if (const auto shape = config_.exchange->history_budget()) {
    history_budget_.emplace(*shape, *config_.clock);
    upstream_.history_budget = &*history_budget_;
  }
  upstream_.health = &health_;
  upstream_.bounded_rows = &bounded_rows_;
  if (config_.refresh) {
    refresher_ = std::jthread([this](std::stop_token stop) { refresh_loop(stop); });
  }
}

MarketSource::~MarketSource() {
  refresher_.request_stop();
  if (refresher_.joinable()) refresher_.join();
}

MarketSource::Answer MarketSource::answer(const Query& query) {
  CandleRequest request;
  try {
    request = read_candle_request(query, config_.cap);
    if (!config_.exchange->interval_code(*request.interval)) {
      throw BadRequest("interval " + std::string(request.interval->name) + " is not offered by " +
                       std::string(config_.exchange->title()));
    }
  } catch (const BadRequest& bad) {
    return Answer{Reply{400, error_body(bad.what()), std::nullopt}, nullptr};
  }
  const std::string key = series_key(*config_.exchange, request.instrument, *request.interval);
  if (config_.refresh) {
    const std::lock_guard lock(asked_mutex_);
    asked_[key] = Asked{request.instrument, request.interval, config_.clock->now_ms()};
  }
  auto flight = coalescer_.join(key, request.limit, [this, request](WalkRows& rows) {
    page_candles(upstream_, *config_.store, &forming_, *config_.clock, request.instrument,
                 *request.interval, rows);
  });
  return Answer{std::nullopt, std::move(flight)};
}

void MarketSource::refresh_loop(std::stop_token stop) {
  while (config_.clock->wait_ms(REFRESH_TICK_MS, stop)) {
    const std::int64_t now = config_.clock->now_ms();
    std::vector<Asked> due;
    {
      const std::lock_guard lock(asked_mutex_);
      for (auto it = asked_.begin(); it != asked_.end();) {
        if (now - it->second.at_ms >= ASKED_FOR_MS) {
          it = asked_.erase(it);  // nobody asks for it any more
          continue;
        }
        const auto fetched = forming_.fetched_at(it->first);
        // A series never fetched is fetched by its first walk.
        if (fetched && now - *fetched >= REFRESH_EVERY_MS) due.push_back(it->second);
        ++it;
      }
    }
    for (const Asked& series : due) {
      if (stop.stop_requested()) return;
      try {
        if (!refresh_forming(upstream_, *config_.store, forming_, *config_.clock, series.instrument,
                             *series.interval, stop)) {
          break;  // no room in the budget: walks come first
        }
      } catch (const std::exception&) {
        // A store fault: the next walk reports it.
      }
    }
  }
}

}  // namespace kd::candles
