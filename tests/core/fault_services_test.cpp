// Faults of the two outside services, through the code a run uses: the
// candle service through download_data, the chat service through
// analyze_data (and so ChatClient::stream). Every case must end in the
// documented failed state: a short, clear message, the failure reported at
// 0 %, the red line in the result, no file left behind, memory that does not
// follow the size of the reply, and no hang (every wait here is bounded).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/texts.h"
#include "support/canned_replies.h"
#include "support/captured_stdout.h"
#include "support/faults.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"
#include "support/raw_server.h"
#include "support/recording_views.h"
#include "support/scoped_language.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "workflow/analysis.h"
#include "workflow/download.h"
#include "workflow/failure_text.h"

namespace kd {
namespace {

using test::RawServer;
using test::RecordingProgress;
using test::RecordingResult;
using test::Report;

using test::Handler;
using test::replies;
using test::streams;

constexpr std::size_t MB = std::size_t{1} << 20;
// The longest failure message that a progress window or a console line can
// still show as one clear sentence.
constexpr std::size_t CLEAR_MESSAGE = 1024;

// Replies that go wrong, as handlers of the in-process servers.

// A reply that promises `promised` bytes, sends `first` and hangs up.
Handler breaks_off(std::string first, std::size_t promised) {
  return [=](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(promised, "application/octet-stream",
                                  [first](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(first.data(), first.size());
                                    return false;
                                  });
  };
}

// A chunked reply that sends `first` and then falls silent until `gate`
// opens.
Handler falls_silent_after(std::string first, test::Gate& gate) {
  return [first, &gate](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [first, &gate](std::size_t offset, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(first.data(), first.size());
          gate.wait(std::chrono::seconds(10));
          return false;
        });
  };
}

// No reply at all until `gate` opens.
Handler waits_for(test::Gate& gate) {
  return [&gate](const httplib::Request&, httplib::Response& response) {
    gate.wait(std::chrono::seconds(10));
    response.set_content("late", "text/plain");
  };
}

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// A candle row whose time is `time` (a JSON value) and whose other entries
// are good.
std::string candle_reply_with_time(const std::string& time) {
  return R"({"code": "0", "data": [[)" + time + R"(, "1", "2", "3", "4", "5", "6", "7"]]})";
}

// The message every failure must have: one that says what `expected` says,
// short enough to read.
void expect_clear_failure(const std::string& message, const std::string& expected) {
  EXPECT_NE(message.find(expected), std::string::npos)
      << "\"" << expected << "\" is not in: " << message.substr(0, 300);
  EXPECT_LE(message.size(), CLEAR_MESSAGE) << message.substr(0, 300);
}

// ---------------------------------------------------------------------------
// The candle service.

class CandleServiceFaultTest : public ::testing::Test {
 protected:
  const test::ScopedLanguage english_{"en"};  // the messages are checked in English
  static void SetUpTestSuite() {
    certificates_dir_ = std::make_unique<test::TempDir>();
    certificates_ = test::make_test_certificates(certificates_dir_->path());
  }
  static void TearDownTestSuite() { certificates_dir_.reset(); }

  CandleService service_at(const std::string& origin) const {
    CandleService service;
    service.origin = origin;
    service.ca_file = certificates_.ca_cert.string();
    service.silence_timeout_ms = 300;
    return service;
  }

  // Runs download_data and returns the message it fails with.
  std::string failure_of(const CandleService& service, RecordingProgress& sink) {
    std::optional<std::string> failure;
    {
      const test::CapturedStdout console;
      try {
        download_data(parameters_, sink, service);
      } catch (const std::exception& error) {
        failure = failure_text(error);
      }
    }
    if (!failure) ADD_FAILURE() << "the download did not fail";
    return failure.value_or("");
  }

  void expect_failed_state(const std::string& message, const RecordingProgress& sink,
                           const std::string& name) {
    ASSERT_FALSE(sink.reports.empty()) << name;
    EXPECT_EQ(sink.reports.back(), (Report{tr("operation_failed"), message, 0})) << name;
    EXPECT_TRUE(std::filesystem::is_empty(work_.path())) << name << ": a file was left behind";
  }

  static inline std::unique_ptr<test::TempDir> certificates_dir_;
  static inline test::TestCertificates certificates_;

  const RunParameters parameters_{"btc", "USDT", "1H", "100", false};
  test::ScopedTimeZone utc_{"UTC0"};
  test::ScopedWorkDir work_;
};

TEST_F(CandleServiceFaultTest, BrokenRepliesFailClearlyWithoutAFile) {
  const std::string good_start = R"({"code": "0", "data": [["1704067200000", "1", "2")";
  struct Case {
    const char* name;
    std::function<Handler(test::Gate&)> serve;
    std::string failure;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"falls silent in the middle of the body",
       [&](test::Gate& gate) { return falls_silent_after(good_start, gate); },
       "nothing arrived for 0.3 s"},
      {"hangs up in the middle of a body of announced length",
       [&](test::Gate&) { return breaks_off(good_start, 4000); }, "Transferred a partial file"},
      {"hangs up in the middle of a chunked body",
       [&](test::Gate&) {
         return [good_start](const httplib::Request&, httplib::Response& response) {
           response.set_chunked_content_provider(
               "application/octet-stream", [good_start](std::size_t, httplib::DataSink& sink) {
                 sink.write(good_start.data(), good_start.size());
                 return false;
               });
         };
       },
       fill(tr("request_failed"), "")},
      {"binary garbage",
       [](test::Gate&) {
         return replies(std::string("\x00\xff\xfe\x1f\x8b garbage \x7f\x80", 16),
                        "application/octet-stream");
       },
       "the candle service's reply is not valid JSON"},
      {"a reply cut inside a row",
       [&](test::Gate&) { return replies(good_start, "application/json"); },
       "the candle service's reply is not valid JSON"},
      {"a reply cut inside a text of 30 MB",
       [](test::Gate&) {
         return streams(R"({"data": [["1704067200000", ")", std::string(64 * 1024, 'a'), 30 * MB,
                        "application/json");
       },
       "missing closing quote"},
      {"a time of a million letters",
       [](test::Gate&) {
         return replies(candle_reply_with_time('"' + std::string(MB, 'x') + '"'),
                        "application/json");
       },
       "candle row 1: its time \"xxx"},
      {"a time of a million digits",
       [](test::Gate&) {
         return replies(candle_reply_with_time('"' + std::string(MB, '9') + '"'),
                        "application/json");
       },
       "candle row 1: its time 999"},
      {"the service's own error, with no candles",
       [](test::Gate&) {
         return replies(R"({"code": "51000", "msg": "Parameter bar error", "data": []})",
                        "application/json", 400);
       },
       tr("empty_data")},
      {"a redirect elsewhere, which is not followed",
       [](test::Gate&) {
         return [](const httplib::Request&, httplib::Response& response) {
           response.set_redirect("https://localhost:1/csv/coin");
         };
       },
       "the candle service's reply is not valid JSON"},
  };
  for (const Case& c : cases) {
    test::Gate gate;
    test::HttpsTestServer server(certificates_, c.serve(gate));
    const test::GateOpener release(gate);
    RecordingProgress sink;
    const std::string message = failure_of(service_at(server.origin()), sink);
    expect_clear_failure(message, c.failure);
    expect_failed_state(message, sink, c.name);
  }
}

// A port that does not speak TLS: the handshake fails and nothing is sent.
TEST_F(CandleServiceFaultTest, APortThatDoesNotSpeakTlsIsNotTrusted) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  const std::string origin = "https://localhost:" + std::to_string(server.port());
  RecordingProgress sink;
  const std::string message = failure_of(service_at(origin), sink);
  expect_clear_failure(message, fill(tr("no_trusted_connection"), origin + "/csv/coin?"));
  expect_failed_state(message, sink, "not TLS");
}

// A reply of tens of megabytes is refused as soon as it is read to be what
// it is; one that never ends, or that unpacks to far more than was sent, is
// cut off at the size limit. The reply is read as it arrives and never held
// whole: memory follows neither the limit nor what the server sends.
TEST_F(CandleServiceFaultTest, HugeAndEndlessRepliesEndWithBoundedMemory) {
  struct Case {
    const char* name;
    Handler serve;
    std::size_t max_reply;  // the service's size limit
    std::string failure;
    std::size_t max_rise;  // the most the process's memory may grow
  };
  const std::size_t html_size = 40 * MB;
  const std::vector<Case> cases = {
      {"an HTML page of 40 MB",
       streams("<html><body>", repeated("<p>Service busy, try again later.</p>\n", 64 * 1024),
               html_size, "text/html"),
       // Well below the page itself, with room for the sanitizers' own
       // bookkeeping (about 19 MB under AddressSanitizer).
       CandleService{}.max_reply_bytes, "the candle service's reply is not valid JSON", 24 * MB},
      {"candle rows that never end",
       streams(R"({"data": [)",
               repeated(R"(["1704067200000", "1", "2", "3", "4", "5", "6", "7"], )", 64 * 1024),
               256 * MB, "application/json"),
       8 * MB, "is larger than 8 MB", 5 * 8 * MB},
      {"blanks that unpack to 256 MB",
       streams("", std::string(64 * 1024, ' '), 256 * MB, "application/json"), 8 * MB,
       "is larger than 8 MB", 5 * 8 * MB},
  };
  for (const Case& c : cases) {
    test::HttpsTestServer server(certificates_, c.serve);
    CandleService service = service_at(server.origin());
    service.max_reply_bytes = c.max_reply;
    RecordingProgress sink;
    const test::PeakMemory memory;
    const std::string message = failure_of(service, sink);
    EXPECT_LE(memory.rise(), c.max_rise) << c.name;
    expect_clear_failure(message, c.failure);
    expect_failed_state(message, sink, c.name);
  }
}

// ---------------------------------------------------------------------------
// The chat service.

class ChatServiceFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CURRENT_LANG.set("en");
    test::write_file("data.csv", "Time,Close\r\n2024-01-01 00:00:00,1\r\n");
  }
  void TearDown() override { CURRENT_LANG.set("zh"); }

  static ConfigRecord config_for(const std::string& base_url) {
    return {{"API_KEY", "sk-test-0123456789abcdef"}, {"BASE_URL", base_url}, {"MODEL", "m"}};
  }

  // Analyses data.csv with the service at `base_url`; returns the message
  // the analysis fails with, having checked the failed state.
  std::string analysis_failure(const std::string& base_url, const std::string& name) {
    ChatOptions options;
    options.retry_delays_ms = {1, 1};
    options.silence_timeout_ms = 300;
    const ConfigRecord config = config_for(base_url);
    ChatClient client = ChatClient::create(chat_settings(config), options);
    RecordingProgress progress;
    RecordingResult result;
    std::optional<std::string> failure;
    {
      const test::CapturedStdout console;
      try {
        analyze_data("data.csv", progress, client, config, result);
      } catch (const std::exception& error) {
        failure = failure_text(error);
      }
    }
    if (!failure) ADD_FAILURE() << name << ": the analysis did not fail";
    const std::string message = failure.value_or("");
    const std::string line = fill(tr("analysis_error"), message);
    EXPECT_EQ(progress.reports.back(), (Report{line, message, 0})) << name;
    EXPECT_EQ(result.lines.back(),
              (std::pair<std::string, std::string>{"\n!!! " + line + " !!!\n", "failure"}))
        << name;
    EXPECT_TRUE(result.editable) << name;
    return message;
  }

  test::ScopedWorkDir work_;
};

TEST_F(ChatServiceFaultTest, BrokenRepliesEndInTheRedLine) {
  struct Case {
    const char* name;
    std::function<Handler(test::Gate&)> serve;
    std::string failure;
    std::size_t requests;  // tries: 3 for what may pass on its own
  };
  const std::vector<Case> cases = {
      {"no reply at all", [](test::Gate& gate) { return waits_for(gate); },
       "/chat/completions: nothing arrived for 0.3 s", 3},
      {"binary garbage",
       [](test::Gate&) {
         return replies(std::string("\x00\xff\xfe\x1f\x8b garbage \x7f\x80", 16),
                        "application/octet-stream");
       },
       "the chat service ended the stream without an answer", 1},
      {"an HTML page instead of a stream",
       [](test::Gate&) {
         return replies("<!DOCTYPE html>\n<html>\n<body>\n<p>Sign in</p>\n</body>\n</html>\n",
                        "text/html");
       },
       "the chat service ended the stream without an answer", 1},
      {"an event cut inside its JSON",
       [](test::Gate&) {
         return replies("data: {\"choices\":[{\"delta\":{\"content\":\"Up", "text/event-stream");
       },
       "the chat service sent an event that is not valid JSON: {\"choices\"", 1},
      {"a redirect elsewhere, which is not followed",
       [](test::Gate&) {
         return [](const httplib::Request&, httplib::Response& response) {
           response.set_redirect("http://127.0.0.1:1/v1/chat/completions", 307);
         };
       },
       "HTTP 307: Temporary Redirect", 1},
  };
  for (const Case& c : cases) {
    test::Gate gate;
    std::atomic<int> requests = 0;
    const Handler handler = c.serve(gate);
    test::HttpTestServer server([&](const httplib::Request& request, httplib::Response& response) {
      ++requests;
      handler(request, response);
    });
    const test::GateOpener release(gate);
    const std::string message = analysis_failure(server.origin() + "/v1", c.name);
    expect_clear_failure(message, c.failure);
    EXPECT_EQ(requests, c.requests) << c.name;
  }
}

// Servers that are not HTTP servers at all.
TEST_F(ChatServiceFaultTest, ServersThatAreNotHttpEndInTheRedLine) {
  struct Case {
    const char* name;
    std::string reply;
    std::string failure;
    int connections;
  };
  const std::vector<Case> cases = {
      {"hangs up without a word", "", "Server returned nothing", 3},
      {"answers in another protocol", "SSH-2.0-OpenSSH_9.2\r\n", "Unsupported protocol", 1},
  };
  for (const Case& c : cases) {
    RawServer server(c.reply);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";
    const std::string message = analysis_failure(base, c.name);
    expect_clear_failure(message, fill(tr("request_failed"), base + "/chat/completions: "));
    expect_clear_failure(message, c.failure);
    EXPECT_EQ(server.connections(), c.connections) << c.name;
  }
}

// Whatever the service sends, the client keeps only a bounded part of it.
TEST_F(ChatServiceFaultTest, HugeAndEndlessRepliesEndWithBoundedMemory) {
  struct Case {
    const char* name;
    Handler serve;
    std::string failure;
  };
  const std::size_t huge = 40 * MB;
  const std::string html_block = repeated("<p>Bad gateway</p>\n", 64 * 1024);
  const std::vector<Case> cases = {
      {"an error page of 40 MB, three times", streams("<html>", html_block, huge, "text/html", 502),
       "HTTP 502: Bad Gateway"},
      {"an HTML page of 40 MB instead of a stream",
       streams("<html>", html_block, huge, "text/html"),
       "the chat service ended the stream without an answer"},
      {"a line that never ends",
       streams("data: {\"choices\":[{\"delta\":{\"content\":\"", std::string(64 * 1024, 'a'),
               256 * MB, "text/event-stream"),
       "the chat service sent more than 4 MB without ending an event"},
      {"an event that never ends",
       streams("", repeated("data: {\"choices\":[]}\n", 64 * 1024), 256 * MB, "text/event-stream"),
       "the chat service sent more than 4 MB without ending an event"},
  };
  // What the first request of the process sets up once (the shared trust
  // store, curl's own state) is not part of any reply's cost: set it up first.
  {
    test::HttpTestServer warm_up(streams("<html>", "<p>Bad gateway</p>\n", 1024, "text/html", 502));
    analysis_failure(warm_up.origin() + "/v1", "a small error page");
  }
  for (const Case& c : cases) {
    test::HttpTestServer server(c.serve);
    const test::PeakMemory memory;
    const std::string message = analysis_failure(server.origin() + "/v1", c.name);
    EXPECT_LE(memory.rise(), 24 * MB) << c.name;
    expect_clear_failure(message, c.failure);
  }
}

}  // namespace
}  // namespace kd
