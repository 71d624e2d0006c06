// klinedesk-candles: the local HTTPS stand-in for the candle data service.
//
// It serves synthetic candles on GET /csv/coin, prints one line per request
// and stops cleanly on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "candles/candle_server.h"

namespace {

constexpr const char* kUsage = R"(Usage: klinedesk-candles [options]

Serves synthetic candles over HTTPS on GET /csv/coin?instId=BTC-USDT&bar=1H&limit=100.

Options:
  --host HOST    address to listen on (default 127.0.0.1)
  --port N       port to listen on, 0 for any free port (default 8443)
  --cert FILE    PEM server certificate (default .certs/server.pem)
  --key FILE     PEM private key (default .certs/server.key)
  --cap N        largest accepted limit (default 10000)
  --reply FILE   answer every /csv/coin request with this file's bytes, status 200
  --help         show this text

scripts/make-certs makes the certificate and key in .certs.
It prints "listening on https://HOST:PORT", then one line per request.
)";

// A mistake on the command line; main() prints it with a hint to --help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 8443;
  std::string cert = ".certs/server.pem";
  std::string key = ".certs/server.key";
  std::size_t cap = kd::candles::kDefaultCap;
  std::string reply_file;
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
    if (name == "--host") {
      options.host = take_value();
      if (options.host.empty()) throw UsageError("--host needs a value");
    } else if (name == "--port") {
      options.port = static_cast<int>(read_number(name, take_value(), 0, 65535));
    } else if (name == "--cert") {
      options.cert = take_value();
    } else if (name == "--key") {
      options.key = take_value();
    } else if (name == "--cap") {
      options.cap = static_cast<std::size_t>(read_number(name, take_value(), 1, 1'000'000));
    } else if (name == "--reply") {
      options.reply_file = take_value();
      if (options.reply_file.empty()) throw UsageError("--reply needs a file name");
    } else {
      throw UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  return options;
}

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read reply file '" + path + "'");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes one line to standard output at once and flushes it, so lines from
// concurrent requests never interleave and a reading process sees them now.
void print_line(const std::string& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::cout << line << '\n' << std::flush;
}

int serve(const Options& options) {
  kd::candles::ServerConfig config;
  config.cert_file = options.cert;
  config.key_file = options.key;
  config.service.cap = options.cap;
  if (!options.reply_file.empty()) config.service.fixed_body = read_whole_file(options.reply_file);

  // SIGINT and SIGTERM are blocked in every thread (the server's workers
  // inherit the mask) and taken by the watcher with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const auto server = kd::candles::make_server(config, print_line);
  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    throw std::runtime_error("cannot listen on " + options.host + ":" +
                             std::to_string(options.port));
  }
  const bool ipv6 = options.host.find(':') != std::string::npos;
  print_line("listening on https://" + (ipv6 ? "[" + options.host + "]" : options.host) + ":" +
             std::to_string(port));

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
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  server->listen_after_bind();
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
    std::cerr << "klinedesk-candles: " << error.what() << " (see --help)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "klinedesk-candles: " << error.what() << '\n';
    return 1;
  }
}
