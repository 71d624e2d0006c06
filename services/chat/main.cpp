// klinedesk-chat: the local stand-in for a chat model that speaks the OpenAI
// Chat Completions API.
//
// Its model, klinedesk-analyst, reads the candle CSV in the last user
// message and answers with a technical reading, streamed or whole. It prints
// one line per request and stops cleanly on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "chat/chat_server.h"

namespace {

constexpr const char* kUsage = R"(Usage: klinedesk-chat [options]

Serves the chat model "klinedesk-analyst" with the OpenAI Chat Completions API:
POST /v1/chat/completions (streamed with "stream": true) and GET /v1/models.
The model reads the K-line CSV in the last user message and writes a
technical reading of it.

Options:
  --host HOST      address to listen on (default 127.0.0.1)
  --port N         port to listen on, 0 for any free port (default 8000)
  --api-key KEY    require "Authorization: Bearer KEY" on every request
  --cert FILE      PEM server certificate: serve HTTPS (needs --key)
  --key FILE       PEM private key of that certificate (needs --cert)
  --delay-ms N     pause between two streamed pieces in ms (default 20)
  --help           show this text

Without --cert and --key it serves plain HTTP; scripts/make-certs makes a
certificate and key in .certs. It prints "listening on http://HOST:PORT"
(or https), then one line per request: method, path, status, model, pieces.
)";

// A mistake on the command line; main() prints it with a hint to --help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 8000;
  std::string api_key;
  std::string cert;
  std::string key;
  int delay_ms = 20;
  bool help = false;
};

long long read_number(std::string_view option, std::string_view text, long long low,
                      long long high) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(option) + " needs a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", got '" + std::string(text) + "'");
  }
  return value;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      has_value = true;
    }
    const auto take_value = [&]() {
      if (has_value) return value;
      if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
      return std::string_view(argv[++i]);
    };
    const auto take_text = [&]() {
      const std::string_view text = take_value();
      if (text.empty()) throw UsageError(std::string(name) + " needs a value");
      return std::string(text);
    };
    if (name == "--host") {
      options.host = take_text();
    } else if (name == "--port") {
      options.port = static_cast<int>(read_number(name, take_value(), 0, 65535));
    } else if (name == "--api-key") {
      options.api_key = take_text();
    } else if (name == "--cert") {
      options.cert = take_text();
    } else if (name == "--key") {
      options.key = take_text();
    } else if (name == "--delay-ms") {
      options.delay_ms = static_cast<int>(read_number(name, take_value(), 0, 60'000));
    } else {
      throw UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.cert.empty() != options.key.empty()) {
    throw UsageError(options.cert.empty() ? "--key needs --cert" : "--cert needs --key");
  }
  return options;
}

// Writes one line to standard output at once and flushes it, so lines from
// concurrent requests never interleave and a reading process sees them now.
void print_line(const std::string& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::cout << line << '\n' << std::flush;
}

int serve(const Options& options) {
  kd::chat::ServerConfig config;
  config.cert_file = options.cert;
  config.key_file = options.key;
  config.service.api_key = options.api_key;
  config.delay = std::chrono::milliseconds(options.delay_ms);

  // SIGINT and SIGTERM are blocked in every thread (the server's workers
  // inherit the mask) and taken by the watcher with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  kd::chat::ChatServer server(config, print_line);
  const int port = server.bind(options.host, options.port);
  const bool ipv6 = options.host.find(':') != std::string::npos;
  print_line(std::string("listening on ") + (server.uses_tls() ? "https" : "http") + "://" +
             (ipv6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(port));

  std::atomic<bool> stopping = false;
  std::atomic<bool> finished = false;
  std::thread watcher([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    if (finished) return;
    stopping = true;
    // stop() does nothing until the accept loop runs, so it is repeated
    // until listening has ended.
    while (!finished) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  server.listen();
  finished = true;
  if (!stopping) pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  if (!stopping) throw std::runtime_error("the server stopped listening unexpectedly");
  print_line("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    if (options.help) {
      std::cout << kUsage;
      return 0;
    }
    return serve(options);
  } catch (const UsageError& error) {
    std::cerr << "klinedesk-chat: " << error.what() << " (see --help)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "klinedesk-chat: " << error.what() << '\n';
    return 1;
  }
}
