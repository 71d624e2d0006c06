// klinedesk-chat: the local stand-in for a chat model that speaks the OpenAI
// Chat Completions API.
//
// Its model, klinedesk-analyst, reads the candle CSV in the last user
// message and answers with a technical reading, streamed or whole. It prints
// one line per request and stops cleanly on SIGINT or SIGTERM.

#include <chrono>
#include <string>

#include "chat/chat_server.h"
#include "common/service_main.h"

namespace {

// The defaults quoted here are set elsewhere: the host in ListenAddress, the port in main() and
// the delay in Options. Change them together.
constexpr const char* USAGE = R"(Usage: klinedesk-chat [options]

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
  --version        show the version

Without --cert and --key it serves plain HTTP; scripts/make-certs makes a
certificate and key in .certs. It prints "listening on http://HOST:PORT"
(or https), then one line per request: method, path, status, model, pieces.
)";

// An empty string means the option was not given. read_option() keeps this true by using text(),
// which refuses an empty value, so "--api-key=" is an error and does not start a service without a
// key.
struct Options {
  std::string api_key;
  std::string cert;
  std::string key;
  int delay_ms = 20;
};

bool read_option(Options& options, kd::service::CommandLine& line) {
  if (line.name() == "--api-key") {
    options.api_key = line.text();
  } else if (line.name() == "--cert") {
    options.cert = line.text();
  } else if (line.name() == "--key") {
    options.key = line.text();
  } else if (line.name() == "--delay-ms") {
    // The upper limit of 60000 ms also makes the cast to int lossless.
    options.delay_ms = static_cast<int>(line.number(0, 60'000));
  } else {
    // No value has been read at this point; service_main() turns the false into the "unknown
    // option" error.
    return false;
  }
  return true;
}

void check_options(const Options& options) {
  // True when exactly one of the two is missing. With --key alone, cert is empty and key is not,
  // so the message is "--key needs --cert".
  if (options.cert.empty() != options.key.empty()) {
    throw kd::service::UsageError(options.cert.empty() ? "--key needs --cert"
                                                       : "--cert needs --key");
  }
}

int serve(const Options& options, const kd::service::ListenAddress& address) {
  kd::chat::ServerConfig config;
  config.cert_file = options.cert;
  config.key_file = options.key;
  config.service.api_key = options.api_key;
  config.delay = std::chrono::milliseconds(options.delay_ms);

  // Must run before the server exists: threads inherit the mask, and a thread with SIGTERM
  // unblocked could take the signal and end the process before the watcher sees it.
  const sigset_t stop_signals = kd::service::block_stop_signals();
  kd::chat::ChatServer server(config, kd::service::print_line);
  const int port = server.bind(address.host, address.port);
  // Printed after bind(), whose result is the port to show when --port 0 left the choice open.
  kd::service::print_line(
      kd::service::listening_line(server.uses_tls() ? "https" : "http", address.host, port));
  kd::service::serve_until_stopped(
      stop_signals, [&] { server.listen(); }, [&] { server.stop(); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Outlives the call below, whose callbacks share it by reference: read_option fills it,
  // check_options tests it and serve reads it last.
  Options options;
  return kd::service::service_main(
      argc, argv,
      {.name = "klinedesk-chat",
       .usage = USAGE,
       .default_port = 8000,
       .read_option = [&](kd::service::CommandLine& line) { return read_option(options, line); },
       .check_options = [&] { check_options(options); },
       .serve =
           [&](const kd::service::ListenAddress& address) { return serve(options, address); }});
}
