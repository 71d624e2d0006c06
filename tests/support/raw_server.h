// A TCP server for replies that no HTTP server library would send.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kd::test {

// A TCP server on 127.0.0.1 that reads what a client sends first, answers
// with `reply` (any bytes, or none at all) and hangs up.
class RawServer {
 public:
  explicit RawServer(std::string reply);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void serve();

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

}  // namespace kd::test
