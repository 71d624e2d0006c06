/*
 * Starts a plain-HTTP server through serve_in_background, the helper it shares with
 * HttpsTestServer, and on destruction stops it before joining its thread.
 */
#include "support/http_test_server.h"

#include "support/https_test_server.h"

namespace kd::test {

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  port_ = serve_in_background(server_, handler_, thread_, ended_);
}

HttpTestServer::~HttpTestServer() {
  server_.stop();
  thread_.join();
}

std::string HttpTestServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace kd::test
