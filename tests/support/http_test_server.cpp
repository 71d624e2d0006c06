#include "support/http_test_server.h"

#include <chrono>
#include <stdexcept>

namespace kd::test {

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    handler_(request, response);
  };
  server_.Get(".*", serve);
  server_.Post(".*", serve);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    ended_ = true;
  });
  // stop() only takes effect once the server runs; wait for that so that the
  // destructor can always end it.
  while (!server_.is_running()) {
    if (ended_) {
      thread_.join();
      throw std::runtime_error("test server: cannot serve");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpTestServer::~HttpTestServer() {
  server_.stop();
  thread_.join();
}

std::string HttpTestServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace kd::test
