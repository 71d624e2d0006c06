/*
 * Runs the candle and chat servers on two threads of the test process, bound to loopback ports
 * that the system picks. The constructor returns only once both report that they are running, so a
 * test can send requests straight away. Construction failure and destruction share stop(), which
 * relies on the flags that the threads set when their listen calls return.
 */
#include "local_services.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>

#include "candles/candle_server.h"
#include "chat/chat_server.h"

namespace kd::test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `running` says the server serves; false when it has not
// after ten seconds.
bool wait_for_serving(const std::function<bool()>& running) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!running()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

LocalServices::LocalServices(Options options)
    : certificates_(make_test_certificates(certificates_dir_.path())) {
  try {
    start(options);
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a std::thread that is
    // still joinable ends the process, so the threads started so far are joined here.
    stop();
    throw;
  }
}

void LocalServices::start(const Options& options) {
  candles::ServerConfig candle_config;
  candle_config.cert_file = certificates_.server_cert.string();
  candle_config.key_file = certificates_.server_key.string();
  candles_ = candles::make_server(candle_config, options.log);
  // Binding happens before the thread starts, so the port is known and a failure can be thrown
  // from here.
  candle_port_ = candles_->bind_to_any_port("127.0.0.1");
  if (candle_port_ <= 0) throw std::runtime_error("the candle service cannot bind 127.0.0.1");
  candle_thread_ = std::thread([this] {
    candles_->listen_after_bind();
    candles_ended_ = true;
  });

  chat::ServerConfig chat_config;
  chat_config.cert_file = certificates_.server_cert.string();
  chat_config.key_file = certificates_.server_key.string();
  chat_config.service.api_key = options.chat_api_key;
  chat_config.delay = options.chat_pace;
  chat_ = std::make_unique<chat::ChatServer>(chat_config, options.log);
  chat_port_ = chat_->bind("127.0.0.1", 0);
  chat_thread_ = std::thread([this] {
    chat_->listen();
    chat_ended_ = true;
  });

  // stop() only takes effect once a server runs: wait for both.
  if (!wait_for_serving([this] { return candles_->is_running() && chat_->is_running(); })) {
    throw std::runtime_error("the local services did not start serving");
  }
}

LocalServices::~LocalServices() {
  stop();
}

void LocalServices::stop() {
  // A stop before a server has begun to listen does nothing: repeat it
  // until the server's thread is done (a few tries at most).
  const bool candles_started = candle_thread_.joinable();
  const bool chat_started = chat_thread_.joinable();
  // With 2 ms per try, the 500 tries last at least one second before the joins below wait without
  // a limit.
  for (int i = 0;
       i < 500 && ((candles_started && !candles_ended_) || (chat_started && !chat_ended_)); ++i) {
    if (candles_started) candles_->stop();
    if (chat_started) chat_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (candle_thread_.joinable()) candle_thread_.join();
  if (chat_thread_.joinable()) chat_thread_.join();
}

RunServices LocalServices::run_services() const {
  RunServices services;
  // The host is "localhost" and not the bound address because the test certificate is made out to
  // that name.
  services.candles.origin = "https://localhost:" + std::to_string(candle_port_);
  services.candles.ca_file = certificates_.ca_cert.string();
  services.chat.extra_ca_file = certificates_.ca_cert.string();
  return services;
}

std::string LocalServices::chat_base_url() const {
  return "https://localhost:" + std::to_string(chat_port_) + "/v1";
}

}  // namespace kd::test
