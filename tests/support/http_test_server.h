// A plain-HTTP server inside the test process, for tests of clients that
// also speak HTTP without TLS (local services often do).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <httplib.h>

namespace kd::test {

// Serves every GET and POST, whatever the path, with one handler, on
// 127.0.0.1 and a port the system chose. Like HttpsTestServer, it serves
// from its own thread from construction on, and its destructor waits for
// running handlers: release a stalled handler (see Gate) first.
class HttpTestServer {
 public:
  // Runs on the server's threads, one call per request.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string origin() const;

 private:
  httplib::Server server_;
  Handler handler_;
  int port_ = -1;
  std::atomic<bool> ended_{false};  // the serving thread has returned
  std::thread thread_;
};

}  // namespace kd::test
