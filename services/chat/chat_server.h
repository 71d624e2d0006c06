// The HTTP(S) server of the local chat service: routes, pacing of streamed
// answers, request log and certificate loading. main() adds the command line
// and the signal handling.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "chat/chat_service.h"

namespace kd::chat {

struct ServerConfig {
  // PEM server certificate (chain) and its private key. Both empty: plain
  // HTTP; both set: HTTPS.
  std::string cert_file;
  std::string key_file;
  ServiceOptions service;
  // The pause between two events of a streamed answer.
  std::chrono::milliseconds delay{20};
};

// Receives one finished line per request, without the line break. Called from
// the server's worker threads, possibly at the same time.
using RequestLog = std::function<void(const std::string& line)>;

// A server answering every request with answer_request(), streaming events
// at the configured pace, and logging each request once it is answered.
class ChatServer {
 public:
  // Throws std::runtime_error when only one of the certificate and the key
  // is given, when a file is missing, or when they cannot be used together.
  ChatServer(const ServerConfig& config, RequestLog log);
  ~ChatServer();
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  // Binds `host` and `port` (0: any free port) and returns the port. Throws
  // std::runtime_error when that fails.
  int bind(const std::string& host, int port);
  // Serves on the bound port until stop(); returns at once if not bound.
  void listen();
  // Ends streamed answers in progress at their next event and stops
  // listening. Callable from any thread, and again while listen() is still
  // winding down (a stop before listening has begun has no effect on the
  // server, so callers repeat it until listen() returns).
  void stop();
  bool is_running() const;
  bool uses_tls() const { return tls_; }

 private:
  struct Pace;
  bool tls_ = false;
  std::shared_ptr<Pace> pace_;
  std::unique_ptr<httplib::Server> server_;
};

// One log line: method, path, status, the model asked for ("-" when none)
// and the pieces of the answer sent.
std::string log_line(std::string_view method, std::string_view path, int status,
                     std::string_view model, std::size_t pieces);

}  // namespace kd::chat
