// klinedesk-candles: the local HTTPS stand-in for the candle data service.
//
// It serves synthetic candles on GET /csv/coin, prints one line per request
// and stops cleanly on SIGINT or SIGTERM.

#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "candles/candle_server.h"
#include "common/service_main.h"
#include "shell/files.h"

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

struct Options {
  std::string host = "127.0.0.1";
  int port = 8443;
  std::string cert = ".certs/server.pem";
  std::string key = ".certs/server.key";
  std::size_t cap = kd::candles::kDefaultCap;
  std::string reply_file;
  bool help = false;
};

Options parse_options(int argc, char** argv) {
  Options options;
  kd::service::CommandLine line(argc, argv);
  while (line.next()) {
    if (line.is_help()) {
      options.help = true;
    } else if (line.name() == "--host") {
      options.host = line.text();
    } else if (line.name() == "--port") {
      options.port = static_cast<int>(line.number(0, 65535));
    } else if (line.name() == "--cert") {
      options.cert = line.value();
    } else if (line.name() == "--key") {
      options.key = line.value();
    } else if (line.name() == "--cap") {
      options.cap = static_cast<std::size_t>(line.number(1, 1'000'000));
    } else if (line.name() == "--reply") {
      options.reply_file = line.text();
    } else {
      line.unknown();
    }
  }
  return options;
}

int serve(const Options& options) {
  kd::candles::ServerConfig config;
  config.cert_file = options.cert;
  config.key_file = options.key;
  config.service.cap = options.cap;
  if (!options.reply_file.empty()) config.service.fixed_body = kd::read_file(options.reply_file);

  const sigset_t stop_signals = kd::service::block_stop_signals();
  const auto server = kd::candles::make_server(config, kd::service::print_line);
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
  kd::service::print_line(kd::service::listening_line("https", options.host, port));
  kd::service::serve_until_stopped(
      stop_signals, [&] { server->listen_after_bind(); }, [&] { server->stop(); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kd::service::run_main("klinedesk-candles", [&] {
    const Options options = parse_options(argc, argv);
    if (options.help) {
      std::cout << kUsage;
      return 0;
    }
    return serve(options);
  });
}
