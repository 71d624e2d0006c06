// The candle service's event-driven HTTPS server: a few threads serve every
// connection, so a reply that waits for its rows holds no thread and no
// place that a new connection needs. It bounds what it holds (connections
// in all and per client address), closes a connection whose TLS handshake
// or request does not come in time, keeps connections alive for many
// requests up to an idle time-out, and writes streamed replies as their
// rows arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "candles/candle_service.h"
#include "candles/client_limits.h"
#include "candles/streamed_reply.h"

namespace kd::candles {

struct ServerLimits {
  std::size_t connections = 4096;            // open connections at once, in all
  std::size_t connections_per_client = 256;  // of them from one client address
  std::size_t walks = 512;                   // streamed replies whose work has not ended
  std::size_t walks_per_client = 32;         // of them asked by one client address
  unsigned threads = 0;                      // serving threads; 0: the cores, at most 8
  // A connection is closed when its TLS handshake, its first request, or a
  // later request of a kept-alive connection has not fully arrived in time.
  std::chrono::milliseconds handshake_timeout{5000};
  std::chrono::milliseconds request_timeout{5000};
  std::chrono::milliseconds idle_timeout{15000};
  // A client that reads nothing of its reply for this long is dropped.
  std::chrono::milliseconds write_timeout{30000};
  std::size_t requests_per_connection = 1000;
};

// One request as the server read it.
struct HttpRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  Query query;  // percent-decoded
  std::string accept_encoding;
  std::string client;  // the peer's address
};

// What a request is answered with.
struct HttpAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent whole (with its length) unless `stream` is set.
  std::string body;
  // A reply written piece by piece as its rows arrive, compressed by
  // `gzip` when set.
  std::shared_ptr<ReplyStream> stream;
  std::shared_ptr<GzipStream> gzip;
  // Held until the work behind `stream` has ended, even when the client
  // leaves before.
  std::unique_ptr<ClientLimits::Ticket> work;
  // For the request log: the candles of a candle list, and the body's
  // bytes before any content encoding (counted by the server for streams).
  std::optional<std::size_t> rows;
  std::size_t bytes = 0;
  // The reply's code ("0", "51000", ...; "" for none), for the metrics; a
  // stream's own code counts instead.
  std::string code;
};

// Answers one request; called on a serving thread, so it must not block.
using HttpHandler = std::function<HttpAnswer(const HttpRequest& request)>;
// What the request log says of one request, once its reply has been
// written.
struct Served {
  std::string method;
  std::string target;
  int status = 0;
  std::optional<std::size_t> rows;
  std::size_t bytes = 0;
  std::string note;                            // the reason a streamed reply gave, if any
  std::string code;                            // the reply's code, "" for none
  std::chrono::steady_clock::duration took{};  // from the request read to the last byte
};
// Called from the serving threads, possibly at the same time.
using ServedLog = std::function<void(const Served& served)>;

// `query` (the part of a target after '?') as keys and values, with "%XX"
// and '+' decoded. A key without '=' has the value "".
Query read_query(std::string_view query);

class HttpsServer {
 public:
  // Throws std::runtime_error when the certificate or key cannot be used
  // (see service::make_tls_context). With `client_ca_file`, only clients
  // with a certificate from those authorities get past the handshake.
  HttpsServer(const std::string& cert_file, const std::string& key_file, ServerLimits limits,
              HttpHandler handler, ServedLog log, const std::string& client_ca_file = "");
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Binds `host` on any free port and returns it, or -1 when that fails.
  int bind_to_any_port(const std::string& host);
  // Binds `host` and `port`; false when that fails (the port is taken: the
  // socket does not share ports with SO_REUSEPORT).
  bool bind_to_port(const std::string& host, int port);
  // Serves on the bound address until stop(); returns at once when stop()
  // came first.
  void listen_after_bind();
  // Ends listen_after_bind() from any thread; later calls do nothing.
  void stop();
  bool is_running() const;

  // Connections open now.
  std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kd::candles
