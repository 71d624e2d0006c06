#include "candles/market_source.h"

#include <vector>

#include "candles/candle_generator.h"

namespace kd::candles {
namespace {

// How long the refresh sleeps between two looks at the series.
constexpr std::int64_t REFRESH_TICK_MS = 250;

}  // namespace

MarketSource::MarketSource(MarketSourceConfig config, InstanceSharing sharing)
    : config_(std::move(config)),
      sharing_(std::move(sharing)),
      budget_(config_.exchange->budget(), *config_.clock,
              ledger(std::string(config_.exchange->name()), config_.exchange->budget())),
      health_(*config_.clock),
      // A background refresh keeps entries fresh; they are served for as
      // long as the series is asked for.
      forming_(config_.refresh ? ASKED_FOR_MS : FormingCandles::FRESH_MS, sharing_.forming.get()),
      upstream_{*config_.exchange, config_.origin, config_.fetch, budget_, config_.offline_hint} {
  if (!config_.store) config_.store = std::make_shared<NoStore>();
  if (!sharing_.leases) sharing_.leases = std::make_shared<OneInstanceLeases>();
  if (const auto shape = config_.exchange->history_budget()) {
    history_budget_.emplace(*shape, *config_.clock,
                            ledger(std::string(config_.exchange->name()) + " history", *shape));
    upstream_.history_budget = &*history_budget_;
  }
  upstream_.health = &health_;
  upstream_.leases = sharing_.leases.get();
  upstream_.bounded_rows = &bounded_rows_;
  if (config_.refresh) {
    refresher_ = std::jthread([this](std::stop_token stop) { refresh_loop(stop); });
  }
}

std::shared_ptr<BudgetLedger> MarketSource::ledger(const std::string& name,
                                                   const BudgetShape& shape) const {
  return sharing_.ledger ? sharing_.ledger(name, shape) : nullptr;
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
    return Answer{Reply{400, error_body(bad.what()), std::nullopt}, nullptr, {}};
  }
  const std::string key = series_key(*config_.exchange, request.instrument, *request.interval);
  if (config_.refresh) {
    const std::lock_guard lock(asked_mutex_);
    asked_[key] = Asked{request.instrument, request.interval, config_.clock->now_ms()};
  }
  Answer answer{std::nullopt, nullptr, {}};
  // A reply is kept only by a source whose background refresh keeps its
  // forming candles, and only when the candles it carries were already
  // known when it started: then a reply that ends while they are the same
  // carries them.
  if (config_.refresh) {
    if (auto forming = forming_now(key, *request.interval)) {
      answer.keep = [this, key, interval = request.interval, limit = request.limit,
                     forming = std::move(*forming)](std::string body, std::size_t rows) {
        const auto now = forming_now(key, *interval);
        if (!now || now->forming_start_ms != forming.forming_start_ms ||
            now->rows != forming.rows) {
          return;
        }
        warm_.put(key + '|' + std::to_string(limit), forming, std::move(body), rows,
                  config_.clock->now_ms());
      };
    }
  }
  answer.flight = coalescer_.join(key, request.limit, [this, request](WalkRows& rows) {
    page_candles(upstream_, *config_.store, &forming_, *config_.clock, request.instrument,
                 *request.interval, rows);
  });
  return answer;
}

std::optional<FormingCandles::Entry> MarketSource::forming_now(const std::string& key,
                                                               const Interval& interval) {
  const std::int64_t now = config_.clock->now_ms();
  return forming_.usable(key, candle_start(interval, candle_index(interval, now)), now);
}

std::optional<WarmReply> MarketSource::warm_reply(const Query& query) {
  if (!config_.refresh) return std::nullopt;
  // While the exchange is known to be down, replies go the way that names
  // the reason; a kept reply would pass its stale forming candle off as fresh.
  if (health_.known_down()) return std::nullopt;
  CandleRequest request;
  try {
    request = read_candle_request(query, config_.cap);
  } catch (const BadRequest&) {
    return std::nullopt;
  }
  const std::string key = series_key(*config_.exchange, request.instrument, *request.interval);
  const auto forming = forming_now(key, *request.interval);
  if (!forming) return std::nullopt;
  auto reply =
      warm_.find(key + '|' + std::to_string(request.limit), *forming, config_.clock->now_ms());
  if (reply) {
    const std::lock_guard lock(asked_mutex_);
    asked_[key] = Asked{request.instrument, request.interval, config_.clock->now_ms()};
  }
  return reply;
}

void MarketSource::refresh_loop(std::stop_token stop) {
  while (config_.clock->wait_ms(REFRESH_TICK_MS, stop)) {
    const std::int64_t now = config_.clock->now_ms();
    warm_.drop_idle(now, ASKED_FOR_MS);
    std::vector<std::pair<std::string, Asked>> due;
    {
      const std::lock_guard lock(asked_mutex_);
      for (auto it = asked_.begin(); it != asked_.end();) {
        if (now - it->second.at_ms >= ASKED_FOR_MS) {
          it = asked_.erase(it);  // nobody asks for it any more
          continue;
        }
        const auto fetched = forming_.fetched_at(it->first);
        // A series never fetched is fetched by its first walk.
        if (fetched && now - *fetched >= REFRESH_EVERY_MS) due.emplace_back(it->first, it->second);
        ++it;
      }
    }
    for (const auto& [key, series] : due) {
      if (stop.stop_requested()) return;
      // Another instance fetches it this period: its page is read instead.
      if (!forming_.claim(key, REFRESH_EVERY_MS)) {
        forming_.pull(key);
        continue;
      }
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
