// The words a user reads when a download meets a network failure: the
// progress window's line and the console's error line, in every language,
// one case for each kind of failure. The texts are the text table's
// sentences with the URL (or file) in their place and the English detail of
// curl or the system after them, exactly as written here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "net/net_error.h"
#include "net/wording.h"
#include "shell/texts.h"
#include "support/canned_replies.h"
#include "support/captured_stdout.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"
#include "support/raw_server.h"
#include "support/recording_views.h"
#include "support/scoped_language.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "workflow/analysis.h"
#include "workflow/candle_service_settings.h"
#include "workflow/failure_text.h"
#include "workflow/run.h"

namespace kd {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

class FailureWordsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    own_dir_ = std::make_unique<test::TempDir>();
    other_dir_ = std::make_unique<test::TempDir>();
    own_ = test::make_test_certificates(own_dir_->path());
    other_ = test::make_test_certificates(other_dir_->path());
  }
  static void TearDownTestSuite() {
    own_dir_.reset();
    other_dir_.reset();
  }

  static CandleService service_at(const std::string& origin, const test::TestCertificates& ca) {
    CandleService service;
    service.origin = origin;
    service.ca_file = ca.ca_cert.string();
    service.silence_timeout_ms = 300;
    return service;
  }

  static inline std::unique_ptr<test::TempDir> own_dir_;
  static inline std::unique_ptr<test::TempDir> other_dir_;
  static inline test::TestCertificates own_;
  static inline test::TestCertificates other_;

  const RunParameters parameters_{"btc", "USDT", "1H", "100", false};
  const std::string query_ = "/csv/coin?instId=BTC-USDT&bar=1H&limit=100";
  test::ScopedTimeZone utc_{"UTC0"};
  test::ScopedWorkDir work_;
};

TEST_F(FailureWordsTest, ADownloadsNetworkFailureReadsAsTheTextTableWordsIt) {
  test::Gate gate;
  test::HttpsTestServer silent(own_, [&gate](const httplib::Request&, httplib::Response& reply) {
    gate.wait(std::chrono::seconds(10));
    reply.set_content("late", "text/plain");
  });
  const std::string big(2 << 20, ' ');  // JSON blanks: read on until the limit
  test::HttpsTestServer large(own_, [&big](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(big, "application/octet-stream");
  });
  const test::GateOpener release(gate);
  const std::string closed = "https://localhost:" + std::to_string(test::closed_loopback_port());
  const std::string absent = (work_.path() / "absent.pem").string();

  struct Case {
    const char* kind;
    CandleService service;
    bool stopped;  // the run is asked to stop before it starts
    // What the message starts and ends with in the current language; the
    // English detail of curl or the system, when there is one, is between.
    std::function<std::string()> head, tail;
    bool whole;  // head and tail are the whole message
  };
  CandleService no_file = service_at(closed, own_);
  no_file.ca_file = absent;
  CandleService small = service_at(large.origin(), own_);
  small.max_reply_bytes = 1 << 20;
  const std::vector<Case> cases = {
      {"setup", no_file, false, [&] { return fill(tr("cannot_read_certificates"), absent) + ": "; },
       [] { return std::string("No such file or directory"); }, true},
      {"unreachable", service_at(closed, own_), false,
       [&] { return fill(tr("cannot_reach"), closed + query_) + ": Couldn't connect to server ("; },
       [] { return "\n" + tr("candle_service_hint"); }, false},
      {"untrusted", service_at(silent.origin(), other_), false,
       [&] { return fill(tr("no_trusted_connection"), silent.origin() + query_) + ": "; },
       [] { return std::string(); }, false},
      {"silent", service_at(silent.origin(), own_), false,
       [&] {
         return fill(tr("no_reply_from"), silent.origin() + query_) + ": " +
                fill(tr("nothing_arrived"), "0.3");
       },
       [] { return std::string(); }, true},
      {"broken", small, false,
       [&] { return fill(tr("reply_larger_than"), "1") + ": " + large.origin() + query_; },
       [] { return std::string(); }, true},
      {"stopped", service_at(silent.origin(), own_), true,
       [&] { return fill(tr("request_stopped"), silent.origin() + query_); },
       [] { return std::string(); }, true},
  };
  const ConfigRecord config = {{"API_KEY", "sk-test-0123456789abcdef"},
                               {"BASE_URL", "https://localhost:1/v1"},
                               {"MODEL", "m"}};
  for (const Case& c : cases) {
    for (const Language& language : LANGUAGES) {
      SCOPED_TRACE(std::string(c.kind) + " in " + std::string(language.code));
      const test::ScopedLanguage scoped(language.code);
      test::RecordingProgress progress;
      test::RecordingMain main;
      RunServices services;
      services.candles = c.service;
      std::stop_source stop;
      if (c.stopped) stop.request_stop();
      std::string console;
      {
        const test::CapturedStdout captured;
        run_analysis(parameters_, progress, main, config, services, stop.get_token());
        console = captured.text();
      }
      ASSERT_FALSE(progress.reports.empty());
      const test::Report& report = progress.reports.back();
      EXPECT_EQ(report.status, tr("operation_failed"));
      const std::string head = c.head();
      const std::string tail = c.tail();
      const std::string& message = report.detail;
      if (c.whole) {
        EXPECT_EQ(message, head + tail);
      } else {
        EXPECT_THAT(message, StartsWith(head));
        EXPECT_THAT(message, EndsWith(tail));
        EXPECT_GT(message.size(), head.size() + tail.size());
      }
      EXPECT_NE(console.find(tr("error_occurred") + ": " + message), std::string::npos) << console;
    }
  }
}

// The chat service's failures as an analysis reports them: the same words,
// sentence for sentence, in every language.
TEST(ChatFailureWordsTest, AnAnalysisFailureReadsAsTheTextTableWordsIt) {
  const test::ScopedWorkDir work;
  test::write_file("data.csv", "Time,Close\r\n2024-01-01 00:00:00,1\r\n");
  using Serve = std::variant<test::Handler, std::string>;
  const auto stream = [](std::string body) -> Serve {
    return test::replies(std::move(body), "text/event-stream");
  };
  const auto whole = [](std::string body) -> Serve {
    return test::replies(std::move(body), "application/json");
  };
  struct Case {
    const char* name;
    std::string key, base;                           // "" for the server's
    std::variant<test::Handler, std::string> serve;  // a handler, or the raw reply
    std::function<std::string()> message;
  };
  const std::vector<Case> cases = {
      {"a key that breaks a header", "sk-\x01", "", whole("{}"),
       [] { return tr("api_key_control"); }},
      {"not a web address",
       "",
       "ftp://h",
       {},
       [] { return tr("base_url_not_http") + ": \"ftp://h\""; }},
      {"a blank in the address",
       "",
       "http://h x",
       {},
       [] { return tr("base_url_blank") + ": \"http://h x\""; }},
      {"an unknown server error", "", "", "HTTP/1.1 599\r\nContent-Length: 0\r\n\r\n",
       [] { return "HTTP 599: " + tr("status_server_error"); }},
      {"an unknown client error", "", "", "HTTP/1.1 499\r\nContent-Length: 0\r\n\r\n",
       [] { return "HTTP 499: " + tr("status_client_error"); }},
      {"a status that is no answer", "", "", "HTTP/1.1 399\r\nContent-Length: 0\r\n\r\n",
       [] { return "HTTP 399: " + tr("status_not_answer"); }},
      {"an error event without a message", "", "", stream("event: error\ndata:\n\n"),
       [] { return tr("chat_reported_error"); }},
      {"a whole reply without choices", "", "", whole("{}"), [] { return tr("chat_no_answer"); }},
      {"reasoning only", "", "",
       stream("data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"hm\"}}]}\n\n"
              "data: [DONE]\n\n"),
       [] { return tr("no_answer_reasoning"); }},
      {"a tool call only", "", "",
       stream("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
              "data: [DONE]\n\n"),
       [] { return tr("no_answer_tool_calls"); }},
      {"no text", "", "", stream("data: [DONE]\n\n"), [] { return tr("no_answer_text"); }},
      {"cut off", "", "", stream("data: {\"choices\":[{\"delta\":{\"content\":\"Up\"}}]}\n\n"),
       [] { return tr("answer_incomplete"); }},
      {"an event that is not JSON", "", "", stream("data: {nope\n\n"),
       [] { return tr("chat_event_not_json") + ": {nope"; }},
      {"an event that is not an object", "", "", stream("data: [1, 2]\n\n"),
       [] { return tr("chat_event_not_object") + ": [1, 2]"; }},
  };
  for (const Case& c : cases) {
    std::optional<test::HttpTestServer> server;
    std::optional<test::RawServer> raw;
    std::string origin;
    if (const auto* handler = std::get_if<test::Handler>(&c.serve)) {
      origin = server.emplace(*handler).origin();
    } else {
      origin =
          "http://127.0.0.1:" + std::to_string(raw.emplace(std::get<std::string>(c.serve)).port());
    }
    const ConfigRecord config = {{"API_KEY", c.key.empty() ? "sk-test-0123456789abcdef" : c.key},
                                 {"BASE_URL", c.base.empty() ? origin + "/v1" : c.base},
                                 {"MODEL", "m"}};
    ChatOptions options;
    options.retry_delays_ms = {1, 1};
    for (const Language& language : LANGUAGES) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::string(language.code));
      const test::ScopedLanguage scoped(language.code);
      ChatClient client = ChatClient::create(chat_settings(config), options);
      test::RecordingProgress progress;
      test::RecordingResult result;
      {
        const test::CapturedStdout console;
        try {
          analyze_data("data.csv", progress, client, config, result);
          ADD_FAILURE() << "the analysis did not fail";
        } catch (const std::exception&) {
        }
      }
      ASSERT_FALSE(progress.reports.empty());
      const std::string message = c.message();
      EXPECT_EQ(progress.reports.back(),
                (test::Report{fill(tr("analysis_error"), message), message, 0}));
    }
  }
}

// The network layer's own English, what the candle service passes on, is the
// text table's English, sentence for sentence.
TEST(NetErrorTest, TheEnglishMessageIsTheTextTablesEnglish) {
  const auto english_table = std::find_if(LANGUAGES.begin(), LANGUAGES.end(),
                                          [](const Language& l) { return l.code == "en"; });
  ASSERT_NE(english_table, LANGUAGES.end());
  std::size_t known = 0;
  for (const TextEntry& entry : english_table->texts) {
    const std::string english = english_sentence(entry.key);
    if (english == entry.key) continue;  // not a sentence of the network layer
    ++known;
    EXPECT_EQ(english, entry.text) << entry.key;
  }
  EXPECT_GE(known, 30u);  // the layer's sentences are all in the table

  using Problem = NetError::Problem;
  const test::ScopedLanguage english("en");
  for (const Problem problem : {Problem::cannot_init_curl,
                                Problem::cannot_load_library,
                                Problem::cannot_set_up_trust,
                                Problem::cannot_read_certificates,
                                Problem::no_pem_certificate,
                                Problem::cannot_create_request,
                                Problem::cannot_prepare_request,
                                Problem::cannot_prepare_header,
                                Problem::request_stopped,
                                Problem::no_reply,
                                Problem::reply_too_large,
                                Problem::cannot_reach,
                                Problem::no_trusted_connection,
                                Problem::request_failed,
                                Problem::cannot_read_key,
                                Problem::key_open_to_others,
                                Problem::no_pem_key,
                                Problem::key_mismatch,
                                Problem::client_certificate_required,
                                Problem::client_certificate_refused}) {
    const NetError error(problem, "https://user:secret@example.org/x", "the detail",
                         NetError::Kind::setup, "1.5");
    SCOPED_TRACE(std::string(sentence_name(problem)));
    EXPECT_EQ(error.what(), failure_text(error));
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
  }
  const NetError told("as it was told", NetError::Kind::broken);
  const test::ScopedLanguage chinese("zh");
  EXPECT_EQ(failure_text(told), "as it was told");
}

}  // namespace
}  // namespace kd
