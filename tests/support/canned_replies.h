// Request handlers for the in-process test servers that answer with a fixed
// reply, a large body made as it is sent, or not at all (a stalled service).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "support/http_test_server.h"
#include "support/https_test_server.h"

namespace kd::test {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Answers every request with `body` of content type `type` and `status`.
Handler replies(std::string body, std::string type, int status = 200);

// Answers with `head` and then `block` again and again, `total` bytes in all
// (`head` alone when `total` is no more than its size), as a chunked body
// made as it goes, with `status`; it stops when the client hangs up. The
// server compresses compressible types for a client that accepts it.
Handler streams(std::string head, std::string block, std::size_t total, std::string type,
                int status = 200);

// The ways a service stalls in the wild: silent after the request; only
// keep-alive comments; `first_bytes` and then a blank every 100 ms; a 429
// that asks the client to come back in 60 s.
enum class Stall { silent, keep_alive_only, slow_body, retry_after_60 };

// Stalls in `way` until `gate` opens (for at most 30 s), after setting
// `reached` when a request arrives.
Handler stalls(Stall way, Gate& gate, std::atomic<bool>& reached, std::string first_bytes);

// One of the ways a run's services stall: which service, and how.
struct StallCase {
  const char* name;
  bool chat;  // the chat service stalls (else the candle service)
  Stall way;
};

// Every way a run's candle or chat service stalls that a stop must cut short
// (a 429 is a stall only for the chat service, which would wait for it).
const std::vector<StallCase>& stall_cases();

// A candle service (HTTPS, with `certificates`) and a chat service (plain
// HTTP) for one run, of which the one that `stall` names stalls; the other
// answers at once: 25 good candles, or an answer of one piece. Declare the
// gate before this object and a GateOpener after it.
struct StalledServices {
  StalledServices(const TestCertificates& certificates, const StallCase& stall, Gate& gate,
                  std::atomic<bool>& reached);
  std::unique_ptr<HttpsTestServer> candles;
  std::unique_ptr<HttpTestServer> chat;
};

// An event of a chat stream that carries the piece `content`.
std::string piece_event(const std::string& content);

// A candle service's reply with `n` good candles a minute apart from
// 2024-01-01 00:00 UTC, newest first, every entry a text.
std::string candle_reply(int n);

}  // namespace kd::test
