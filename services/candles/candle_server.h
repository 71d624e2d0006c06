// The HTTPS server of the local candle data service: routes, request log and
// certificate loading. main() adds the command line and the signal handling.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "candles/candle_service.h"
#include "candles/https_server.h"
#include "candles/market_source.h"
#include "candles/service_metrics.h"

namespace kd::candles {

struct ServerConfig {
  std::string cert_file;  // PEM server certificate (chain)
  std::string key_file;   // PEM private key of that certificate
  ServiceOptions service;
  // The exchange's candles; when null, the synthetic ones (see
  // answer_candles).
  std::shared_ptr<MarketSource> market;
  // The longest silence within a streamed reply (see ReplyStream).
  std::chrono::milliseconds keep_alive{2000};
  // What the server holds at most, and how long it waits for a client.
  ServerLimits limits;
  // PEM authorities whose certificates alone let a client in; empty for
  // every client.
  std::string client_ca_file = {};
  // Where requests and replies are counted, served on GET /metrics; when
  // null, nothing is counted and /metrics is not found.
  ServiceMetrics* metrics = nullptr;
};

// Receives one finished line per request, without the line break. Called from
// the server's threads, possibly at the same time.
using RequestLog = std::function<void(const std::string& line)>;

// A server answering GET /csv/coin (see answer_candles, or for an exchange's
// candles MarketSource, whose replies are streamed), GET /healthz (see
// health_answer: the store and the exchange of config.market) and GET
// /metrics (config.metrics in the Prometheus text format), and 404 for any
// other path, logging every request. Replies are gzip-compressed (at zlib's fastest
// level) for clients that accept it. A client asking for more streamed
// replies at once than config.limits allows it gets status 429, and any
// client status 503 while the service's own bound is reached, each with
// the reason in the error layout. Throws std::runtime_error when the
// certificate or the key is missing or cannot be loaded. The caller binds
// and listens.
std::unique_ptr<HttpsServer> make_server(const ServerConfig& config, RequestLog log);

// Whether a request's Accept-Encoding value lets the reply be gzip-compressed:
// it names gzip (in any case), without a weight of zero ("gzip;q=0").
bool accepts_gzip(std::string_view accept_encoding);

// `data` in the gzip format, compressed at zlib's fastest level.
std::string gzip_fast(std::string_view data);

// One log line: method, target (path with query), status, then "N rows" for a
// candle list or "N bytes" for anything else.
std::string log_line(std::string_view method, std::string_view target, int status,
                     std::optional<std::size_t> rows, std::size_t bytes);

}  // namespace kd::candles
