/*
 * Builds handlers that answer at once, stream a body block by block or hold a request open, and
 * the candle and chat bodies they send. StalledServices puts them together: it starts both servers
 * of a run and gives the stalling handler to one of them. That handler keeps references to the
 * caller's gate and flag, so both must outlive the servers.
 */
#include "support/canned_replies.h"

#include <sstream>

#include <nlohmann/json.hpp>

namespace kd::test {

Handler replies(std::string body, std::string type, int status) {
  // Captures copies, because the handler runs after this call has returned, and possibly many
  // times.
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, type.c_str());
  };
}

Handler streams(std::string head, std::string block, std::size_t total, std::string type,
                int status) {
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_chunked_content_provider(
        type.c_str(), [=](std::size_t offset, httplib::DataSink& sink) {
          // `offset` counts the bytes written so far and blocks are sent whole: without a head,
          // blocks of 4 bytes and a `total` of 10 end after 12 bytes.
          if (offset >= total) {
            sink.done();
            return true;
          }
          // An empty head is passed over, since writing nothing would leave the offset at 0 and
          // choose the head again.
          const std::string& next = offset == 0 && !head.empty() ? head : block;
          return sink.write(next.data(), next.size());
        });
  };
}

Handler stalls(Stall way, Gate& gate, std::atomic<bool>& reached, std::string first_bytes) {
  return [way, &gate, &reached, first_bytes](const httplib::Request&, httplib::Response& response) {
    // Set before any waiting, so a test that watches the flag knows the stall has begun.
    reached = true;
    switch (way) {
      case Stall::silent:
        gate.wait(std::chrono::seconds(30));
        response.set_content("late", "text/plain");
        return;
      case Stall::retry_after_60:
        response.status = 429;
        response.set_header("Retry-After", "60");
        response.set_content(R"({"error": {"message": "slow down"}})", "application/json");
        return;
      case Stall::keep_alive_only:
      case Stall::slow_body:
        response.set_chunked_content_provider(
            "text/event-stream", [way, &gate, first_bytes](std::size_t, httplib::DataSink& sink) {
              // A line that starts with a colon is a comment in an event stream: bytes arrive, but
              // no event.
              const std::string first = way == Stall::slow_body ? first_bytes : ": keep-alive\n\n";
              sink.write(first.data(), first.size());
              // 300 turns of up to 100 ms make the same 30 s as the silent stall; an open gate
              // ends them early.
              for (int i = 0; i < 300 && !gate.wait(std::chrono::milliseconds(100)); ++i) {
                if (way == Stall::slow_body && !sink.write(" ", 1)) break;
              }
              // False without sink.done() breaks the reply off, so the client sees no regular end
              // of the body.
              return false;
            });
        return;
    }
  };
}

const std::vector<StallCase>& stall_cases() {
  static const std::vector<StallCase> cases = {
      {"candles silent", false, Stall::silent},
      {"candles keep-alive only", false, Stall::keep_alive_only},
      {"candles slow body", false, Stall::slow_body},
      {"chat silent", true, Stall::silent},
      {"chat keep-alive only", true, Stall::keep_alive_only},
      {"chat slow body", true, Stall::slow_body},
      {"chat Retry-After: 60", true, Stall::retry_after_60},
  };
  return cases;
}

StalledServices::StalledServices(const TestCertificates& certificates, const StallCase& stall,
                                 Gate& gate, std::atomic<bool>& reached) {
  if (stall.chat) {
    candles = std::make_unique<HttpsTestServer>(certificates,
                                                replies(candle_reply(25), "application/json"));
    chat = std::make_unique<HttpTestServer>(stalls(stall.way, gate, reached, piece_event("Up")));
  } else {
    // The first bytes stop inside a row of the JSON text, so the blanks that follow never complete
    // it.
    candles = std::make_unique<HttpsTestServer>(
        certificates, stalls(stall.way, gate, reached, R"({"data": [["1704067200000", )"));
    chat = std::make_unique<HttpTestServer>(replies(piece_event("Up"), "text/event-stream"));
  }
}

std::string piece_event(const std::string& content) {
  // The nested braces make {"choices": [{"delta": {"content": ...}}]}; the blank line after it
  // ends the event.
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() +
         "\n\n";
}

std::string candle_reply(int n) {
  std::ostringstream out;
  out << R"({"code": "0", "data": [)";
  for (int i = 0; i < n; ++i) {
    // For n = 3 the starts are 120000, 60000 and 0 ms after the base time.
    out << (i ? ", " : "") << R"([")" << 1704067200000LL + (n - 1 - i) * 60000LL
        << R"(", "1", "2", "0.5", "1.5", "10", "10", "15", "1"])";
  }
  out << "]}";
  return out.str();
}

}  // namespace kd::test
