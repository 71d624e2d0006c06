// The local candle and chat services running inside a GUI test process, so
// that whole runs go over real HTTPS to the same code the service binaries
// run.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "workflow/run.h"

namespace kd::candles {
class HttpsServer;
}
namespace kd::chat {
class ChatServer;
}

namespace kd::test {

class LocalServices {
 public:
  struct Options {
    // The pause between two streamed pieces of an answer.
    std::chrono::milliseconds chat_pace{20};
    // When not empty, the chat service wants it as the bearer key.
    std::string chat_api_key;
    // Receives the request log lines of both services (from their threads);
    // none are kept when empty.
    std::function<void(const std::string&)> log;
  };

  // Makes a test authority and a certificate for "localhost", and starts
  // both services on free loopback ports. Throws when one cannot serve.
  explicit LocalServices(Options options);
  // Stops both and waits for their threads: streams in progress end at
  // their next piece.
  ~LocalServices();
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

  // Where a run's requests go: the candle service, and the authority that
  // both services' certificates come from as an extra trusted one.
  RunServices run_services() const;
  // The chat service's base URL, as BASE_URL in "config.json" names it.
  std::string chat_base_url() const;

 private:
  void start(const Options& options);
  void stop();

  TempDir certificates_dir_;
  TestCertificates certificates_;
  std::unique_ptr<candles::HttpsServer> candles_;
  std::thread candle_thread_;
  int candle_port_ = 0;
  std::atomic<bool> candles_ended_{false};
  std::unique_ptr<chat::ChatServer> chat_;
  std::thread chat_thread_;
  int chat_port_ = 0;
  std::atomic<bool> chat_ended_{false};
};

}  // namespace kd::test
