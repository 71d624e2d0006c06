// The answer to GET /healthz: what the service can serve from now, as a pure
// function of what is known of its store and its exchanges, so that a load
// balancer or a person can tell whether an instance answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kd::candles {

// The store as the service knows it now.
struct StoreStanding {
  bool kept = true;   // false: the service keeps no candles by choice
  std::string fault;  // why it was set aside, or "" while it works
};

// One exchange as the service knows it now.
struct ExchangeStanding {
  std::string name;                             // "okx"
  std::string title;                            // "OKX"
  std::optional<std::string> down;              // why it is remembered as down
  std::optional<std::int64_t> barred_until_ms;  // the end of a bar in force
};

struct HealthAnswer {
  int status = 200;
  std::string body;  // JSON
};

// The service can answer a request for candles while it has a source for
// them: a working store, an exchange that is neither down nor barred, or,
// without exchanges, its generator. Then the status is 200 and "status" is
// "ok", or "degraded" while the store is set aside or an exchange is down or
// barred (replies then come from the other source, with the reason in their
// msg); otherwise 503 and "failing". The body:
//   {"status":"ok","store":{"state":"ok"},"exchanges":{"okx":{"state":"up"}}}
// The store's state is "ok", "none" (kept by choice) or "fault" with its
// "reason"; an exchange's "up", "down" with the "reason", or "barred" with
// the reason and "barred_until" (UTC, ISO 8601) and "barred_until_ms"; an
// exchange that is down and barred says "down" with the bar's fields too.
// `now_ms` is the time the bars are read at.
HealthAnswer health_answer(const std::optional<StoreStanding>& store,
                           const std::vector<ExchangeStanding>& exchanges, std::int64_t now_ms);

}  // namespace kd::candles
