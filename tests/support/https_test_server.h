// An HTTPS server inside the test process, for tests of TLS clients.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/test_ca.h"

namespace kd::test {

// Serves every GET and POST, whatever the path, with one handler, over TLS
// with a server certificate of the test authority, on 127.0.0.1 and a port
// the system chose. It serves from its own thread from construction on;
// the destructor stops it and waits for that thread, and therefore for
// handlers still running: a handler that waits for the test must be
// released first.
class HttpsTestServer {
 public:
  // Runs on the server's threads, one call per request.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpsTestServer(const TestCertificates& certificates, Handler handler);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  // "https://localhost:<port>": the name the server certificate is for.
  std::string origin() const;

 private:
  httplib::SSLServer server_;
  Handler handler_;
  int port_ = -1;
  std::atomic<bool> ended_{false};  // the serving thread has returned
  std::thread thread_;
};

// Routes every GET and POST of `server` to `handler`, binds it to a free
// port on 127.0.0.1 and serves from `thread` (which sets `ended` when it
// returns). Returns the port once the server runs, so that stop() can always
// end it. Throws std::runtime_error when it cannot bind or serve. The
// handler must outlive the server.
int serve_in_background(
    httplib::Server& server,
    const std::function<void(const httplib::Request&, httplib::Response&)>& handler,
    std::thread& thread, std::atomic<bool>& ended);

// A gate a handler can wait at until the test opens it, for servers that
// stall. The server's destructor waits for running handlers, so a stalled
// handler must be let go first: declare the gate before the server (the
// handler refers to it) and a GateOpener after it.
class Gate {
 public:
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until the gate is open or `limit` has passed; true if it opened.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Opens a gate when it goes.
class GateOpener {
 public:
  explicit GateOpener(Gate& gate) : gate_(gate) {}
  ~GateOpener() { gate_.open(); }
  GateOpener(const GateOpener&) = delete;
  GateOpener& operator=(const GateOpener&) = delete;

 private:
  Gate& gate_;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago), for
// tests of a refused connection.
int closed_loopback_port();

}  // namespace kd::test
