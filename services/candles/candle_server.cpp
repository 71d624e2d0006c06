#include "candles/candle_server.h"

#include <chrono>
#include <stdexcept>

#include "common/tls_server.h"

namespace kd::candles {
namespace {

// Rows of the candle list the current worker thread just answered with. The
// logger runs on the same thread right after the handler, so this carries the
// count from one to the other without touching the response.
thread_local std::optional<std::size_t> answered_rows;

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string log_line(std::string_view method, std::string_view target, int status,
                     std::optional<std::size_t> rows, std::size_t bytes) {
  std::string line(method);
  line += ' ';
  line += target;
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  line += rows ? std::to_string(*rows) + " rows" : std::to_string(bytes) + " bytes";
  return line;
}

std::unique_ptr<httplib::SSLServer> make_server(const ServerConfig& config, RequestLog log) {
  auto server = service::make_tls_server(config.cert_file, config.key_file);
  // Idle kept-alive connections hold up stop(), so they are closed soon.
  server->set_keep_alive_timeout(1);

  server->Get("/csv/coin", [service = config.service](const httplib::Request& request,
                                                      httplib::Response& response) {
    Reply reply = answer_candles(request.params, service, now_ms());
    response.status = reply.status;
    response.body = std::move(reply.body);
    response.set_header("Content-Type", "application/json");
    answered_rows = reply.rows;
  });
  server->set_logger([log = std::move(log)](const httplib::Request& request,
                                            const httplib::Response& response) {
    std::optional<std::size_t> rows;
    if (request.path == "/csv/coin") rows = answered_rows;
    answered_rows.reset();
    if (log)
      log(log_line(request.method, request.target, response.status, rows, response.body.size()));
  });
  return server;
}

}  // namespace kd::candles
