/*
 * Judges the store first, then each exchange in turn, and gathers two facts on the way: whether
 * something can serve candles, and whether something is in trouble. The first decides between 200
 * and 503, the second only between "ok" and "degraded". It reads no clock and keeps no state, so
 * equal arguments give equal answers.
 */
#include "candles/service_health.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "candles/upstream.h"

namespace kd::candles {
namespace {

// "2027-01-02T18:30:05Z" for a time in milliseconds since the epoch.
std::string utc_text(std::int64_t ms) {
  // Drops the milliseconds: 1999 gives second 1.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, size);
}

}  // namespace

HealthAnswer health_answer(const std::optional<StoreStanding>& store,
                           const std::vector<ExchangeStanding>& exchanges, std::int64_t now_ms) {
  nlohmann::ordered_json body;
  nlohmann::ordered_json store_json;
  // A store that is absent or not kept is no source here, yet it is no trouble either.
  const bool store_serves = store && store->kept && store->fault.empty();
  bool trouble = false;
  if (!store || !store->kept) {
    store_json["state"] = "none";
  } else if (store->fault.empty()) {
    store_json["state"] = "ok";
  } else {
    store_json["state"] = "fault";
    store_json["reason"] = store->fault;
    trouble = true;
  }
  bool exchange_serves = false;
  nlohmann::ordered_json exchanges_json = nlohmann::ordered_json::object();
  for (const ExchangeStanding& exchange : exchanges) {
    nlohmann::ordered_json entry;
    // The comparison is strict, so a bar that ends exactly at `now_ms` no longer counts.
    const bool barred = exchange.barred_until_ms && *exchange.barred_until_ms > now_ms;
    if (exchange.down) {
      entry["state"] = "down";
      entry["reason"] = *exchange.down;
    } else if (barred) {
      entry["state"] = "barred";
      entry["reason"] = barred_reason(exchange.title, *exchange.barred_until_ms, now_ms);
    } else {
      entry["state"] = "up";
      exchange_serves = true;
    }
    if (barred) {
      entry["barred_until"] = utc_text(*exchange.barred_until_ms);
      entry["barred_until_ms"] = *exchange.barred_until_ms;
    }
    trouble = trouble || exchange.down || barred;
    exchanges_json[exchange.name] = std::move(entry);
  }
  // With a working store and its one exchange barred this is true, and the answer is 200
  // "degraded"; without the store it is 503 "failing".
  const bool answers = exchanges.empty() || store_serves || exchange_serves;
  body["status"] = !answers ? "failing" : trouble ? "degraded" : "ok";
  body["store"] = std::move(store_json);
  body["exchanges"] = std::move(exchanges_json);
  // Reasons quote the exchange, whose bytes need not be UTF-8.
  return HealthAnswer{answers ? 200 : 503,
                      body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace kd::candles
