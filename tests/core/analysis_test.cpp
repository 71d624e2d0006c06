/*
 * Drives analyses and whole runs against test HTTP servers and compares what reaches the views and
 * the service with exact texts and numbers. A test prepares a reply, calls analyze_data() or
 * run_analysis(), then reads the recorders of progress and result lines and the request bodies a
 * server kept. The handlers read the variables that the test sets, so a reply or flag has to be in
 * place before the call that causes the request. The last two tests call the finder of length
 * refusals and the builder of the shortened request directly, without a server. The expected texts
 * depend on a global language, which is set to English first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "net/chat_stream.h"
#include "shell/texts.h"
#include "support/captured_stdout.h"
#include "support/http_test_server.h"
#include "support/recording_views.h"
#include "support/scoped_language.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "workflow/analysis.h"
#include "workflow/digest.h"
#include "workflow/run.h"

namespace kd {
namespace {

using test::HttpTestServer;
using test::ScopedWorkDir;
using test::write_file;
using ::testing::HasSubstr;

using test::RecordingMain;
using test::RecordingProgress;
using test::RecordingResult;
using test::Report;

// A streamed answer: one chunk per entry; an entry of nullopt is a chunk
// whose delta has no content.
std::string stream_of(const std::vector<std::optional<std::string>>& pieces) {
  // Each entry becomes one "data: " line and a blank line, and [DONE] closes the stream. The entry
  // "up" gives data: {"choices":[{"delta":{"content":"up"},"index":0}]}.
  std::string out;
  for (const auto& piece : pieces) {
    nlohmann::json delta = nlohmann::json::object();
    // An empty string is still written as content, so a chunk that carries "" differs from one
    // that lacks the member.
    if (piece) delta["content"] = *piece;
    out +=
        "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", delta}}}}}.dump() + "\n\n";
  }
  return out + "data: [DONE]\n\n";
}

// Gives each test a directory with data.csv, a chat service that answers with reply_, and the
// recorders. Members are destroyed in reverse order, so server_, declared after reply_, cut_off_
// and seen_body_, goes before the variables that its handler uses.
class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CURRENT_LANG.set("en");
    // The line ends are CRLF, with a lone CR after the last row; both must reach the service as a
    // single LF.
    write_file("data.csv", "Time,Close\r\n2024-01-01 00:00:00,1\r\n2024-01-01 00:01:00,2\r");
  }
  // CURRENT_LANG outlives the fixture, so without this a test that runs later would start in
  // English.
  void TearDown() override { CURRENT_LANG.set("zh"); }

  // A complete record for the fixture's own server. Tests take a copy and then erase or replace
  // single members, so that a failure can be tied to one of them. BASE_URL ends in a slash here,
  // while the servers defined further down leave it out; a request has to arrive in both forms.
  ConfigRecord config() {
    return ConfigRecord{{"API_KEY", "sk-test"},
                        {"BASE_URL", server_.origin() + "/v1/"},
                        {"MODEL", "m"},
                        {"SYSTEM_PROMPT", ""}};
  }

  ScopedWorkDir dir_;
  std::string reply_;
  // When set, the handler sends part of reply_ and drops the connection. It stays set until the
  // test changes it, so later requests of the same test break too.
  bool cut_off_ = false;
  // The body of the latest request. Each request overwrites it, so it is read after analyze_data()
  // has returned.
  std::string seen_body_;
  HttpTestServer server_{[this](const httplib::Request& req, httplib::Response& res) {
    seen_body_ = req.body;
    if (cut_off_) {
      // Half the answer, then the connection drops.
      std::string half = reply_.substr(0, reply_.size() / 2);
      // Cuts back to the end of the last whole event, so the client loses whole pieces and not
      // part of one. The half must hold at least one blank line, as it does for both replies sent
      // this way.
      half = half.substr(0, half.rfind("\n\n") + 2);
      res.set_chunked_content_provider("text/event-stream",
                                       [half](std::size_t, httplib::DataSink& sink) {
                                         sink.write(half.data(), half.size());
                                         // Returning false makes httplib give up the response
                                         // without its closing chunk, so the client sees a broken
                                         // transfer and not a short but complete answer.
                                         return false;
                                       });
      return;
    }
    res.set_content(reply_, "text/event-stream");
  }};
  test::CapturedStdout console_;
  RecordingProgress progress_;
  RecordingResult result_;
};

TEST_F(AnalysisTest, RequestCarriesTheCsvWithLineFeedsAndTheSystemPrompt) {
  EXPECT_EQ(read_text_with_lf("data.csv"),
            "Time,Close\n2024-01-01 00:00:00,1\n2024-01-01 00:01:00,2\n");
  ChatRequest request = analysis_request(config(), "a,b\n");
  EXPECT_EQ(request.model, "m");
  ASSERT_TRUE(request.system_prompt.has_value());
  EXPECT_EQ(*request.system_prompt, "");  // an empty prompt is still sent
  EXPECT_EQ(request.user_message, "Please analyze the trend of the following K-line data:\na,b\n");
  ConfigRecord without = config();
  // Without the member there is no system prompt at all, unlike the empty one above. A missing
  // MODEL, in contrast, is an error as soon as the request is built.
  without.erase("SYSTEM_PROMPT");
  EXPECT_FALSE(analysis_request(without, "").system_prompt.has_value());
  without.erase("MODEL");
  EXPECT_THROW(analysis_request(without, ""), ChatError);

  // Now the request goes over the wire: the body that the server saw must still hold the system
  // message, though its prompt is empty, and the file with its line ends changed to LF.
  reply_ = stream_of({"ok"});
  ChatClient client = ChatClient::create(chat_settings(config()));
  analyze_data("data.csv", progress_, client, config(), result_);
  auto body = nlohmann::json::parse(seen_body_);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  // The request names the file it carries.
  EXPECT_EQ(body["messages"][1]["content"],
            "Please analyze the trend of the following K-line data (data.csv):\nTime,Close\n"
            "2024-01-01 00:00:00,1\n2024-01-01 00:01:00,2\n");
}

TEST_F(AnalysisTest, TwoHundredFiftyPiecesMoveTheBarToNinetyThenNinetyFive) {
  std::vector<std::optional<std::string>> pieces;
  for (int i = 0; i < 250; ++i) pieces.push_back("p" + std::to_string(i) + " ");
  reply_ = stream_of(pieces);
  ChatClient client = ChatClient::create(chat_settings(config()));
  analyze_data("data.csv", progress_, client, config(), result_);

  // Two reports come before the answer, one after each of the 250 pieces and one at the end. The
  // report after piece k is therefore reports[k + 1]; the hundredth piece is reports[101].
  ASSERT_EQ(progress_.reports.size(), 2u + 250u + 1u);
  EXPECT_EQ(progress_.reports[0].percent, 20);
  EXPECT_EQ(progress_.reports[0].detail, "Reading data file...");
  EXPECT_EQ(progress_.reports[1].percent, 40);
  // The values fit 40 + floor(k / 2), held at 90: piece 1 gives 40, piece 2 gives 41, piece 99
  // gives 40 + 49 = 89, and piece 250 still gives 90.
  EXPECT_EQ(progress_.reports[2].percent, 40);    // after the first piece
  EXPECT_EQ(progress_.reports[3].percent, 41);    // after the second
  EXPECT_EQ(progress_.reports[100].percent, 89);  // the 99th
  EXPECT_EQ(progress_.reports[101].percent, 90);  // the hundredth
  EXPECT_EQ(progress_.reports[251].percent, 90);  // the last piece
  EXPECT_EQ(progress_.reports[251].status, "Analyzing...");
  EXPECT_EQ(progress_.reports.back().percent, 95);
  EXPECT_EQ(progress_.reports.back().status, ">>> Analysis Complete <<<");

  std::string joined;
  for (int i = 0; i < 250; ++i) joined += "p" + std::to_string(i) + " ";
  EXPECT_EQ(result_.answer(), joined);
  // The start marker, the 250 pieces and the end marker, each recorded as one line.
  ASSERT_EQ(result_.lines.size(), 252u);
  EXPECT_EQ(result_.lines.front(), (std::pair<std::string, std::string>{
                                       ">>> >>> AI Analysis Streaming Started...\n\n", "marker"}));
  EXPECT_EQ(result_.lines.back(), (std::pair<std::string, std::string>{
                                      "\n>>> >>> Analysis Complete <<< <<<\n", "marker"}));
  EXPECT_FALSE(result_.editable);
  EXPECT_NE(console_.text().find("\n🧠 AI Data Analysis\n"), std::string::npos);
}

TEST_F(AnalysisTest, AbsentContentIsSkippedWhileAnEmptyTextCountsAsAPiece) {
  // Four chunks arrive and two have content. Those two make a line and a report each; the others
  // leave no trace, which gives 2 + 2 + 1 reports.
  reply_ = stream_of({std::nullopt, "", std::nullopt, "a"});
  ChatClient client = ChatClient::create(chat_settings(config()));
  analyze_data("data.csv", progress_, client, config(), result_);
  EXPECT_EQ(result_.answer(), "a");
  ASSERT_EQ(result_.lines.size(), 4u);  // start line, "", "a", end line
  EXPECT_EQ(result_.lines[1].first, "");
  EXPECT_EQ(progress_.reports.size(), 2u + 2u + 1u);
}

// A service that would stream without end: the answer stops at its size,
// at a whole character, with a warning, and ends like a complete one.
TEST_F(AnalysisTest, AnAnswerPastItsSizeStopsThereWithAWarningAndEnds) {
  std::string euros;
  for (int i = 0; i < 21846; ++i) euros += "€";                             // 65,538 bytes
  // 140 * 65,538 = 9,175,320 bytes, so the size is passed well before the stream's [DONE]: the
  // answer has to end without having seen it.
  reply_ = stream_of(std::vector<std::optional<std::string>>(140, euros));  // 9.2 MB
  ChatClient client = ChatClient::create(chat_settings(config()));
  analyze_data("data.csv", progress_, client, config(), result_);

  const std::string answer = result_.answer();
  // 127 whole pieces, then 21,760 of the next piece's 21,846 characters.
  EXPECT_EQ(answer.size(), 127u * 65538u + 21760u * 3u);
  // The size above is 8,323,326 + 65,280 = 8,388,606 bytes, two short of 8 * 1024 * 1024. Another
  // € takes three bytes, so the cut has to fall before it and not inside its encoding.
  EXPECT_LE(answer.size(), MAX_ANSWER_BYTES);
  EXPECT_TRUE(answer.ends_with("€"));
  ASSERT_GE(result_.lines.size(), 3u);
  // The warning stands just before the end marker. The checks after it show that the rest is the
  // ending of a complete answer: a terminal that is no longer editable and a bar at 95.
  const auto& warning = result_.lines[result_.lines.size() - 2];
  EXPECT_EQ(warning, (std::pair<std::string, std::string>{
                         "\nThe answer passed 8 MB and was stopped here; the text so far is kept\n",
                         "warning"}));
  EXPECT_EQ(result_.lines.back().second, "marker");
  EXPECT_FALSE(result_.editable);
  EXPECT_EQ(progress_.reports.back().percent, 95);
}

TEST_F(AnalysisTest, ConnectionLostMidStreamKeepsThePiecesThenWritesTheRedLine) {
  std::vector<std::optional<std::string>> pieces;
  for (int i = 0; i < 40; ++i) pieces.push_back("piece" + std::to_string(i));
  reply_ = stream_of(pieces);
  cut_off_ = true;
  ChatClient client = ChatClient::create(chat_settings(config()));
  // The loss shows in three places: the exception that the caller gets, the failure line in the
  // result window and a last progress report of 0 per cent.
  EXPECT_THROW(analyze_data("data.csv", progress_, client, config(), result_), std::exception);
  ASSERT_GE(result_.lines.size(), 3u);
  // What came before the break is kept. lines[0] is the start marker, so the first piece is
  // lines[1].
  EXPECT_EQ(result_.lines[1].first, "piece0");
  const auto& red = result_.lines.back();
  EXPECT_EQ(red.second, "failure");
  EXPECT_TRUE(red.first.starts_with("\n!!! !!! Analysis Error: ")) << red.first;
  EXPECT_TRUE(red.first.ends_with(" !!! !!!\n")) << red.first;
  // end() is for complete answers; a failed one does not get that call, and the terminal stays
  // editable.
  EXPECT_TRUE(result_.editable);
  EXPECT_EQ(progress_.reports.back().percent, 0);
  EXPECT_TRUE(progress_.reports.back().status.starts_with("!!! Analysis Error: "));
}

TEST_F(AnalysisTest, RunsPrepareTheChatClientFirstAndHandTheAnswerToTheResultWindow) {
  // A running total over the whole test: 0 while a member is missing, 1 after the run with the
  // blank URL, still 1 after the next failure, then 2, 3 and 4. It is atomic because the handler
  // does not run on the test's thread.
  std::atomic<int> candle_requests = 0;
  HttpTestServer candles([&](const httplib::Request&, httplib::Response& res) {
    ++candle_requests;
    res.set_content(R"({"data": [["1704067200000", "1", "2", "0", "1", "5", "5", "5"]]})",
                    "application/json");
  });
  // The download goes to the candle server above, while the chat service is the one that BASE_URL
  // in the record names.
  RunServices services{{candles.origin(), ""}, {}};
  RunParameters parameters{"btc", "USDT", "1m", "1", false};
  RecordingMain main;

  // Every run builds the chat client first: without analysis too, a record
  // that lacks API_KEY or BASE_URL fails it before anything is downloaded,
  // while a blank value (checked only when a request is built) does not.
  for (const char* member : {"API_KEY", "BASE_URL"}) {
    // Starts from a complete record each time, so exactly one member is missing and the report
    // must name that one.
    ConfigRecord lacking = config();
    lacking.erase(member);
    progress_.reports.clear();
    run_analysis(parameters, progress_, main, lacking, services);
    EXPECT_EQ(candle_requests, 0) << member;
    EXPECT_EQ(progress_.reports.back(),
              (Report{"Operation Failed", std::string("the configuration has no ") + member, 0}));
    EXPECT_FALSE(progress_.closed);
  }
  // A blank URL and a missing MODEL do no harm to a run without analysis: the candles are
  // downloaded, the progress window closes and no result window is opened.
  ConfigRecord blank = config();
  blank["BASE_URL"] = "";
  blank.erase("MODEL");
  run_analysis(parameters, progress_, main, blank, services);
  EXPECT_EQ(candle_requests, 1);
  EXPECT_TRUE(progress_.closed);
  EXPECT_FALSE(main.opened_for);

  // With analysis, a missing member fails before anything is downloaded.
  parameters.analyze = true;
  // The recorder still holds the close of the run before, which succeeded. Without the reset the
  // check that this run leaves the window open would fail.
  progress_.closed = false;
  ConfigRecord no_url = config();
  no_url.erase("BASE_URL");
  run_analysis(parameters, progress_, main, no_url, services);
  EXPECT_EQ(candle_requests, 1);
  EXPECT_EQ(progress_.reports.back().status, "Operation Failed");
  EXPECT_EQ(progress_.reports.back().detail, "the configuration has no BASE_URL");
  EXPECT_EQ(progress_.reports.back().percent, 0);
  EXPECT_FALSE(progress_.closed);

  // An unusable value is found where the request is built: after the
  // download, in the analysis's red line, with the same message as ever.
  ConfigRecord empty_url = config();
  empty_url["BASE_URL"] = "";
  // A main view of its own keeps this run's lines apart, so the last line can only come from this
  // run. The failure shows there, and in the progress window as "Operation Failed".
  RecordingMain empty;
  run_analysis(parameters, progress_, empty, empty_url, services);
  EXPECT_EQ(candle_requests, 2);
  EXPECT_THAT(empty.result.lines.back().first,
              HasSubstr("BASE_URL in the configuration is not an http:// or https:// URL"));
  EXPECT_EQ(progress_.reports.back().status, "Operation Failed");
  EXPECT_FALSE(progress_.closed);

  // A missing MODEL fails after the 40 per cent report and the start line.
  ConfigRecord no_model = config();
  no_model.erase("MODEL");
  RecordingMain modelless;
  // Drops the reports of the runs before, since one of their 40 per cent reports could otherwise
  // satisfy the search below.
  progress_.reports.clear();
  run_analysis(parameters, progress_, modelless, no_model, services);
  EXPECT_EQ(candle_requests, 3);
  ASSERT_GE(modelless.result.lines.size(), 2u);
  EXPECT_THAT(modelless.result.lines.front().first, HasSubstr("Streaming Started"));
  EXPECT_THAT(modelless.result.lines.back().first, HasSubstr("the configuration has no MODEL"));
  const bool reached_40 = std::any_of(progress_.reports.begin(), progress_.reports.end(),
                                      [](const Report& r) { return r.percent == 40; });
  EXPECT_TRUE(reached_40);
  EXPECT_FALSE(progress_.closed);

  // The complete path: candles are downloaded, a result window is opened for the file, the two
  // pieces arrive as one answer and the progress window closes.
  reply_ = stream_of({"up", "trend"});
  run_analysis(parameters, progress_, main, config(), services);
  EXPECT_EQ(candle_requests, 4);
  EXPECT_TRUE(progress_.closed);
  ASSERT_TRUE(main.opened_for);
  // The name is made from the run's parameters, with the coin in capitals: "btc", "USDT", "1m" and
  // "1" give BTC-USDT_1m_1items_. What follows the prefix is not compared.
  EXPECT_TRUE(main.opened_for->starts_with("BTC-USDT_1m_1items_"));
  EXPECT_EQ(main.result.answer(), "uptrend");

  // A failed analysis ends in its failure line, the terminal not ended.
  RecordingMain failing;
  // The first half of this two-piece reply still holds the whole event for "up", so the stream
  // breaks after the answer has begun.
  cut_off_ = true;
  progress_.closed = false;
  run_analysis(parameters, progress_, failing, config(), services);
  EXPECT_FALSE(progress_.closed);
  ASSERT_FALSE(failing.result.lines.empty());
  EXPECT_EQ(failing.result.lines.back().second, "failure");
  EXPECT_TRUE(failing.result.editable);
  EXPECT_EQ(progress_.reports.back().status, "Operation Failed");
}

TEST_F(AnalysisTest, TheCandleServicesNoticeComesBeforeTheAnalysisAndOnlyWithAnalysis) {
  // Spliced into the candle reply as raw JSON, so the values below bring their own quotes. The
  // handler reads it by reference at each request, so it must be set before the run starts.
  std::string msg;
  HttpTestServer candles([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"data": [["1704067200000", "1", "2", "0", "1", "5", "5", "5"]], "msg": )" + msg + "}",
        "application/json");
  });
  const RunServices services{{candles.origin(), ""}, {}};
  reply_ = stream_of({"flat"});
  const std::string start = ">>> >>> AI Analysis Streaming Started...\n\n";
  struct Case {
    std::string msg;
    bool analyze;
    std::vector<std::pair<std::string, std::string>> first_lines;
  };
  // The braces and brackets in the first message must come out unchanged, so the text may not be
  // treated as a template once it is filled in. An empty message writes no notice line. Without
  // analysis there is no window that could show one.
  const std::vector<Case> cases = {
      {R"("synthetic candles {} [x]")",
       true,
       {{"Candle service notice: synthetic candles {} [x]\n\n", "notice"}, {start, "marker"}}},
      {R"("")", true, {{start, "marker"}}},
      {R"("synthetic candles")", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    msg = c.msg;
    RecordingMain main;
    progress_.closed = false;
    run_analysis({"btc", "USDT", "1m", "1", c.analyze}, progress_, main, config(), services);
    EXPECT_TRUE(progress_.closed);
    ASSERT_GE(main.result.lines.size(), c.first_lines.size());
    // Compares only as many lines as the case lists. For the case without analysis that is none,
    // so the check of opened_for is what shows that no window was opened.
    EXPECT_EQ(std::vector(main.result.lines.begin(),
                          main.result.lines.begin() + static_cast<long>(c.first_lines.size())),
              c.first_lines);
    EXPECT_EQ(main.opened_for.has_value(), c.analyze);
    if (c.analyze) {
      EXPECT_EQ(main.result.answer(), "flat");
    }
  }
}

// A chat service that stalls in one of the ways real ones do, until the
// test ends (at most 20 s).
class StallingChat {
 public:
  // silent sends no byte of the body; keep_alive_only sends one event-stream comment and then
  // nothing; slow_body keeps sending bytes that never complete an event; retry_after_60 refuses at
  // once and asks for a wait of a minute.
  enum class Way { silent, keep_alive_only, slow_body, retry_after_60 };

  explicit StallingChat(Way way)
      : server_([this, way](const httplib::Request&, httplib::Response& res) {
          if (way == Way::retry_after_60) {
            res.status = 429;
            res.set_header("Retry-After", "60");
            res.set_content(R"({"error": {"message": "slow down"}})", "application/json");
            return;
          }
          res.set_chunked_content_provider(
              "text/event-stream", [this, way](std::size_t, httplib::DataSink& sink) {
                // The deadline keeps a client that does not react to a stop from hanging the test
                // for good: after 20 seconds the connection drops by itself.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                std::string first = way == Way::silent ? "" : ": keep-alive\n\n";
                // The first 20 bytes are data: {"choices":[{" and break off inside the JSON. The
                // spaces sent later add no line end, so data keeps arriving while no event is ever
                // complete.
                if (way == Way::slow_body) first = stream_of({"a"}).substr(0, 20);
                if (!first.empty()) sink.write(first.data(), first.size());
                while (!released_ && std::chrono::steady_clock::now() < until) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  if (way == Way::slow_body) sink.write(" ", 1);
                }
                return false;
              });
        }) {}
  // Runs before the members are destroyed, so a handler that still waits sees the flag within
  // about 20 ms and returns while server_ is taken down.
  ~StallingChat() { released_ = true; }
  std::string base_url() const { return server_.origin() + "/v1"; }

 private:
  // Declared before server_ and therefore destroyed after it: the handler reads this flag for as
  // long as the server lives.
  std::atomic<bool> released_ = false;
  HttpTestServer server_;
};

// Every stall of the chat service ends at once, without a retry or a wait,
// when the run stops or the user closes the result window.
TEST_F(AnalysisTest, AStopEndsTheAnswerWhateverTheServiceDoes) {
  using Way = StallingChat::Way;
  // Eight cases: each of the four stalls is ended once by the run's stop signal and once by the
  // closing of the window. Server, client, result and stop source are new in each, since a stop
  // that has been requested cannot be taken back.
  for (const Way way : {Way::silent, Way::keep_alive_only, Way::slow_body, Way::retry_after_60}) {
    for (const bool by_window : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "way " << static_cast<int>(way) << ", by window " << by_window);
      StallingChat chat(way);
      ConfigRecord record = config();
      record["BASE_URL"] = chat.base_url();
      ChatClient client = ChatClient::create(chat_settings(record));
      RecordingResult result;
      std::stop_source run_stop;
      std::thread stopper([&] {
        // Gives the request time to reach the service, so that the stop meets a call already under
        // way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (by_window) {
          result.closed_by_user.request_stop();
        } else {
          run_stop.request_stop();
        }
      });
      const auto started = std::chrono::steady_clock::now();
      std::string failure;
      // The exception is caught here so that join() below is reached: destroying a thread that is
      // still joinable would terminate the program.
      try {
        analyze_data("data.csv", progress_, client, record, result, run_stop.get_token());
      } catch (const std::exception& e) {
        failure = e.what();
      }
      stopper.join();
      // A generous bound: only a stop (never a time-out of 120 s or a wait
      // of 60 s) can end it this soon.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
      // The message tells who stopped the answer: a closed window is named with the analysis title
      // filled in, a stopped run is not.
      EXPECT_THAT(failure, HasSubstr(by_window ? fill(tr("window_closed"), tr("analyze_title"))
                                               : "was stopped"));
      // A stop is recorded like other failures, even when it was the closing of this very window
      // that caused it.
      ASSERT_FALSE(result.lines.empty());
      EXPECT_EQ(result.lines.back().second, "failure");
    }
  }
}

// A chat service whose model takes requests of at most `limit` bytes and
// refuses a longer one in the way `shape` says; it answers "ok" otherwise.
class ContextLimitedChat {
 public:
  enum class Shape {
    openai,         // 400, context_length_exceeded, the limit named
    payload_413,    // 413 with an HTML page
    vllm,           // 400 {"object": "error"}, the limit named
    llama,          // 400, "exceeds the available context size", no number
    prompt_length,  // 400 {"error": "prompt is too long: N tokens > M maximum"}
  };

  ContextLimitedChat(Shape shape, std::size_t limit)
      : server_([this, shape, limit](const httplib::Request& req, httplib::Response& res) {
          {
            // The handler and the test use bodies_ from different threads. The block releases the
            // lock before the reply is built.
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body);
          }
          // The limit applies to the whole JSON body, including the model, the system prompt and
          // the escapes, and not just to the user message.
          if (req.body.size() <= limit) {
            res.set_content(stream_of({"ok"}), "text/event-stream");
            return;
          }
          // The service's tokens: two bytes each, as it counts them.
          const std::string limit_tokens = std::to_string(limit / 2);
          // A limit of 300,000 bytes is thus announced as 150,000 tokens, and a body of 700,000
          // bytes as 350,000.
          const std::string asked = std::to_string(req.body.size() / 2);
          // Applies to each shape except payload_413, which replaces it below.
          res.status = 400;
          switch (shape) {
            case Shape::openai:
              res.set_content(
                  nlohmann::json{
                      {"error",
                       {{"message", "This model's maximum context length is " + limit_tokens +
                                        " tokens. However, your messages "
                                        "resulted in " +
                                        asked + " tokens."},
                        {"type", "invalid_request_error"},
                        {"param", "messages"},
                        {"code", "context_length_exceeded"}}}}
                      .dump(),
                  "application/json");
              return;
            case Shape::payload_413:
              res.status = 413;
              res.set_content("<html><body><h1>413 Request Entity Too Large</h1></body></html>",
                              "text/html");
              return;
            // The message stands at the top level here and not inside an "error" object.
            case Shape::vllm:
              res.set_content(
                  nlohmann::json{{"object", "error"},
                                 {"message", "This model's maximum context length is " +
                                                 limit_tokens + " tokens. However, you requested " +
                                                 asked + " tokens in the messages."},
                                 {"type", "BadRequestError"},
                                 {"code", 400}}
                      .dump(),
                  "application/json");
              return;
            // With no number in the text, the size of the shortened request has to come from the
            // refused one.
            case Shape::llama:
              res.set_content(
                  nlohmann::json{{"error",
                                  {{"code", 400},
                                   {"message",
                                    "the request exceeds the available context size, try "
                                    "increasing it"},
                                   {"type", "exceed_context_size_error"}}}}
                      .dump(),
                  "application/json");
              return;
            // "error" is a plain string here, and it holds two numbers: the tokens asked for come
            // first, the limit second.
            case Shape::prompt_length:
              res.set_content(
                  nlohmann::json{{"error", "prompt is too long: " + asked + " tokens > " +
                                               limit_tokens + " maximum"}}
                      .dump(),
                  "application/json");
              return;
          }
        }) {}

  std::string base_url() const { return server_.origin() + "/v1"; }
  // Returns a copy made under the lock, which the caller can go through while the server is still
  // running.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  // The last member, so it is destroyed first, before the mutex and the list that its handler
  // uses.
  HttpTestServer server_;
};

// A candle file as a run writes it: `rows` minute candles, newest first,
// prices with two decimals.
std::string candle_file(std::size_t rows) {
  std::string text = "Time,Open,High,Low,Close,Volume,Amount\n";
  std::vector<std::string> lines;
  // The first open. Each candle opens at the close of the one before, so the prices form one
  // continuous series.
  double close = 42000;
  for (std::size_t i = 0; i < rows; ++i) {
    const double open = close;
    // A repeatable step between -10.00 and 10.00: i = 0 gives -10.00, and i = 1 gives 7919 % 2001
    // = 1916, so 9.16. The cast to int comes before the subtraction, which would wrap around in
    // the unsigned type.
    close = open + static_cast<double>(static_cast<int>(i * 7919 % 2001) - 1000) / 100.0;
    char line[160];
    // Turns the minute i into a time: i = 9999 gives 2024-01-07 22:39:00. 44,640 is the number of
    // minutes in 31 days, so the rows asked for here all fall in January. High and low lie outside
    // open and close by fixed amounts.
    std::snprintf(
        line, sizeof line, "2024-%02zu-%02zu %02zu:%02zu:00,%.2f,%.2f,%.2f,%.2f,%.4f,%.2f\n",
        1 + i / 44640, 1 + i / 1440 % 31, i / 60 % 24, i % 60, open, std::max(open, close) + 3.5,
        std::min(open, close) - 2.25, close, 10 + static_cast<double>(i % 97) / 8, close * 10);
    lines.emplace_back(line);
  }
  // The rows were made from the oldest on; going through them backwards puts the newest first.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) text += *it;
  return text;
}

// The user message is the last one whether or not a system message comes before it.
std::string user_message_of(const std::string& body) {
  return nlohmann::json::parse(body)["messages"].back()["content"].get<std::string>();
}

TEST_F(AnalysisTest, ARefusalForLengthSendsTheDigestAndTheNewestRowsOnce) {
  using Shape = ContextLimitedChat::Shape;
  const std::string csv = candle_file(10000);
  write_file("long.csv", csv);
  ASSERT_GT(csv.size(), 600000u);
  const std::string opening = tr("analyze_trend") + " (long.csv):\n";
  const std::string digest = candle_digest(csv);
  ASSERT_FALSE(digest.empty());
  // With a named limit the budget comes from it; without one, from half the
  // refused request, which must fit the service for the run to succeed.
  const std::pair<Shape, std::size_t> cases[] = {{Shape::openai, 300000},
                                                 {Shape::payload_413, 450000},
                                                 {Shape::vllm, 120000},
                                                 {Shape::llama, 450000},
                                                 {Shape::prompt_length, 60000}};
  // For the openai shape, 300,000 bytes are named as 150,000 tokens. By the rule that the
  // ShortenedRequest test spells out, the budget is (150,000 - 1,100) * 3 / 2 = 223,350 bytes,
  // which fits the service.
  for (const auto& [shape, limit] : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape));
    ContextLimitedChat chat(shape, limit);
    ConfigRecord record = config();
    record["BASE_URL"] = chat.base_url();
    record["SYSTEM_PROMPT"] = "You are a careful analyst.";
    ChatClient client = ChatClient::create(chat_settings(record));
    RecordingResult result;
    analyze_data("long.csv", progress_, client, record, result);
    EXPECT_EQ(result.answer(), "ok");

    const std::vector<std::string> bodies = chat.bodies();
    // The refused request and one retry. A third body would mean that the client had tried more
    // than once to shorten it.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(user_message_of(bodies[0]), opening + csv);
    EXPECT_LE(bodies[1].size(), limit);
    const nlohmann::json first = nlohmann::json::parse(bodies[0]);
    nlohmann::json second = nlohmann::json::parse(bodies[1]);
    const std::string message = user_message_of(bodies[1]);
    // Puts the long user message back into the second request, so that the comparison of the whole
    // bodies covers everything but that message.
    second["messages"].back()["content"] = first["messages"].back()["content"];
    EXPECT_EQ(second, first);  // the same model, system prompt and settings

    // The digest, then the header and the newest rows as the file has them.
    const std::string head = opening + digest + "\n";
    ASSERT_TRUE(message.starts_with(head));
    const std::string rows = message.substr(head.size());
    // The file has its newest rows first, so its header and newest rows together are simply its
    // beginning.
    EXPECT_TRUE(csv.starts_with(rows));
    ASSERT_TRUE(rows.ends_with('\n'));
    const std::size_t sent =
        static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')) - 1;
    // Loose bounds: they only rule out a retry with hardly any rows and one with the whole file.
    EXPECT_GT(sent, 100u);
    EXPECT_LT(sent, 10000u);

    // The first placeholder takes the rows sent, the second the rows in the file, so the warning
    // must agree with the count taken from the request itself.
    const std::string warning = fill(fill(tr("file_too_long"), std::to_string(sent)), "10000");
    ASSERT_GE(result.lines.size(), 4u);
    EXPECT_EQ(result.lines[1], (std::pair<std::string, std::string>{warning + "\n\n", "warning"}));
    EXPECT_EQ(result.lines[2].first, "ok");
  }
}

TEST_F(AnalysisTest, ASecondRefusalFailsAsAnyErrorReplyDoes) {
  write_file("long.csv", candle_file(3000));
  // Even half of the first request is far above 2,000 bytes, so the shortened one is refused as
  // well.
  ContextLimitedChat chat(ContextLimitedChat::Shape::payload_413, 2000);
  ConfigRecord record = config();
  record["BASE_URL"] = chat.base_url();
  ChatClient client = ChatClient::create(chat_settings(record));
  try {
    analyze_data("long.csv", progress_, client, record, result_);
    ADD_FAILURE() << "the analysis succeeded";
  } catch (const ChatError& error) {
    // The service answered with an HTML page that says "Request Entity Too Large". The error gives
    // the status and its name in other words, so the page's text is not passed on.
    EXPECT_STREQ(error.what(), "HTTP 413: Payload Too Large");
  }
  EXPECT_EQ(chat.bodies().size(), 2u);
  // The start marker, the warning about the shortened request and the failure. The warning stays
  // although the retry failed.
  ASSERT_EQ(result_.lines.size(), 3u);
  EXPECT_EQ(result_.lines[1].second, "warning");
  EXPECT_EQ(result_.lines[2],
            (std::pair<std::string, std::string>{
                "\n!!! !!! Analysis Error: HTTP 413: Payload Too Large !!! !!!\n", "failure"}));
}

TEST_F(AnalysisTest, UnderTheLimitTheRequestIsTheFileAndTheOptionPutsTheDigestFirst) {
  const std::string csv =
      read_text_with_lf(std::string(KD_SOURCE_DIR) + "/tests/data/market_candles.csv");
  write_file("fixture.csv", csv);
  ContextLimitedChat chat(ContextLimitedChat::Shape::openai, 1000000);
  ConfigRecord record = config();
  record["BASE_URL"] = chat.base_url();
  const std::string opening = tr("analyze_trend") + " (fixture.csv):\n";
  // One client serves all four calls. The option is changed only in the record passed to each
  // call, and the last body shows that it takes effect there.
  ChatClient client = ChatClient::create(chat_settings(record));
  for (const nlohmann::json& option :
       {nlohmann::json(), nlohmann::json(false), nlohmann::json("yes"), nlohmann::json(true)}) {
    // A null in this list stands for a record that has no such member.
    if (option.is_null()) {
      record.erase("SEND_DIGEST");
    } else {
      record["SEND_DIGEST"] = option;
    }
    RecordingResult result;
    analyze_data("fixture.csv", progress_, client, record, result);
    EXPECT_EQ(result.answer(), "ok");
    EXPECT_EQ(result.lines.size(), 3u);  // the start line, "ok", the end line
  }
  const std::vector<std::string> bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 4u);
  // The bodies are in the order of the options: a missing member, false and the string "yes" all
  // leave the digest out. Only the JSON value true puts it in.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(user_message_of(bodies[i]), opening + csv) << i;
  // The digest's figures are those of the independent computation.
  EXPECT_EQ(user_message_of(bodies[3]),
            opening +
                test::read_file(std::string(KD_SOURCE_DIR) + "/tests/data/market_digest_en.txt") +
                "\n" + csv);
}

TEST_F(AnalysisTest, TheDigestOfAFileWhoseNewestCandleFormedIsOfItsClosedCandles) {
  // The time in the file's name and the times of its candles are compared, so the zone is fixed to
  // keep the result the same on each machine.
  const test::ScopedTimeZone utc("UTC0");
  // Downloaded at 19:30, while the fixture's newest hour (19:00) formed.
  const std::string name = "ETH-USDT_1H_260items_20240511193000.csv";
  const std::string csv =
      read_text_with_lf(std::string(KD_SOURCE_DIR) + "/tests/data/market_candles.csv");
  write_file(name, csv);
  ContextLimitedChat chat(ContextLimitedChat::Shape::openai, 1000000);
  ConfigRecord record = config();
  record["BASE_URL"] = chat.base_url();
  record["SEND_DIGEST"] = true;
  ChatClient client = ChatClient::create(chat_settings(record));
  analyze_data(name, progress_, client, record, result_);
  // The name is what tells the digest when the file was downloaded. The one-hour candle from 19:00
  // ends at 20:00, after 19:30, so it was not closed yet.
  const std::string digest = candle_digest(csv, name);
  EXPECT_THAT(digest, HasSubstr("\n- Still forming at the download and left out of the figures: "
                                "the candle from 2024-05-11 19:00:00, price so far 1081.93\n"));
  ASSERT_EQ(chat.bodies().size(), 1u);
  // The file itself goes out whole: the forming candle is left out of the digest's figures but
  // stays among the rows.
  EXPECT_EQ(user_message_of(chat.bodies()[0]),
            tr("analyze_trend") + " (" + name + "):\n" + digest + "\n" + csv);
}

// After a refusal for length: rows are CSV records, the warning names a
// digest only when one goes, and a request that would carry the whole file
// again is not sent.
TEST_F(AnalysisTest, ARetryCountsRecordsSaysWhatItCarriesAndIsNeverTheSameRequest) {
  // 300 rows that are no candles (no digest can be made), each with a
  // quoted line break in its note.
  std::string file = "Time,Close,Note\r\n";
  // Counts down so that the newest row comes first. The CRLF inside the quotes makes two lines of
  // each record, so a count of line ends would find 600 rows.
  for (int i = 299; i >= 0; --i) {
    char row[96];
    std::snprintf(row, sizeof row, "2024-01-01 %02d:%02d:00,%d,\"first\r\nsecond\"\r\n", i / 60,
                  i % 60, i);
    file += row;
  }
  write_file("notes.csv", file);
  const std::string csv = read_text_with_lf("notes.csv");
  ASSERT_EQ(candle_digest(csv), "");
  // The whole file cannot fit into three quarters of its own size, while the retry, cut to about
  // half of the refused request, does.
  ContextLimitedChat chat(ContextLimitedChat::Shape::payload_413, csv.size() * 3 / 4);
  ConfigRecord record = config();
  record["BASE_URL"] = chat.base_url();
  ChatClient client = ChatClient::create(chat_settings(record));
  analyze_data("notes.csv", progress_, client, record, result_);
  EXPECT_EQ(result_.answer(), "ok");
  const std::vector<std::string> bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const std::string opening = tr("analyze_trend") + " (notes.csv):\n";
  const std::string message = user_message_of(bodies[1]);
  ASSERT_TRUE(message.starts_with(opening + "Time,Close,Note\n")) << message.substr(0, 200);
  // 16 is the length of the header "Time,Close,Note" with its line feed.
  const std::string rows = message.substr(opening.size() + 16);
  EXPECT_TRUE(csv.substr(16).starts_with(rows));
  EXPECT_TRUE(rows.ends_with("\"first\nsecond\"\n"));  // whole records only
  // Each record holds two line feeds, one inside the quotes and one at its end.
  const std::size_t sent = static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')) / 2;
  EXPECT_GT(sent, 50u);
  EXPECT_LT(sent, 300u);
  ASSERT_GE(result_.lines.size(), 2u);
  EXPECT_EQ(result_.lines[1], (std::pair<std::string, std::string>{
                                  "The file is too long for this model: sent the newest " +
                                      std::to_string(sent) + " of its 300 rows\n\n",
                                  "warning"}));

  // A service that refuses whatever comes, while naming a context that the
  // whole file fits: the same request again would be refused again.
  std::vector<std::string> refused;
  HttpTestServer refusing([&refused](const httplib::Request& req, httplib::Response& res) {
    refused.push_back(req.body);
    res.status = 400;
    res.set_content(
        R"({"error":{"message":"This model's maximum context length is 100000 tokens.",)"
        R"("code":"context_length_exceeded"}})",
        "application/json");
  });
  // The named 100,000 tokens allow (100,000 - 1,100) * 3 / 2 = 148,350 bytes, far more than the
  // two rows of data.csv need, so shortening would leave out nothing.
  record["BASE_URL"] = refusing.origin() + "/v1";
  for (const bool digest : {false, true}) {
    SCOPED_TRACE(digest ? "with the digest" : "without it");
    refused.clear();
    record["SEND_DIGEST"] = digest;
    RecordingResult result;
    ChatClient again = ChatClient::create(chat_settings(record));
    try {
      analyze_data("data.csv", progress_, again, record, result);
      ADD_FAILURE() << "the analysis succeeded";
    } catch (const RequestTooLong& error) {
      EXPECT_THAT(error.what(), HasSubstr("maximum context length is 100000 tokens"));
    }
    // No second request is made, and the caller gets the first refusal with the service's own
    // message.
    EXPECT_EQ(refused.size(), 1u);
    ASSERT_EQ(result.lines.size(), 2u);  // the start line and the failure, no warning
    EXPECT_EQ(result.lines[1].second, "failure");
  }
}

TEST(LengthRefusal, IsFoundInEveryShapeAndNamesTheLimitWhenTheServiceDoes) {
  struct Case {
    long status;
    std::string body;
    bool refused;
    // Empty when the reply is a refusal for length but names no number.
    std::optional<std::size_t> limit;
  };
  // Status 413 is enough by itself, even with an empty body, while a 400 needs the code or the
  // wording. Where two numbers appear, the limit is taken: 4096 and not 9000, 200000 and not
  // 250000. "4,096" is read with its comma. Text about max_tokens is no such refusal, and neither
  // is a reply with status 429 or 500, even if it speaks of a maximum context length.
  const Case cases[] = {
      {400,
       R"({"error":{"message":"This model's maximum context length is 8192 tokens. However, your messages resulted in 250000 tokens.","type":"invalid_request_error","code":"context_length_exceeded"}})",
       true, 8192},
      {400, R"({"error":{"message":"Too long.","code":"context_length_exceeded"}})", true, {}},
      {413, "<html>413 Request Entity Too Large</html>", true, {}},
      {413, "", true, {}},
      {400,
       R"({"object":"error","message":"This model's maximum context length is 4,096 tokens."})",
       true, 4096},
      {400,
       R"({"error":{"message":"request (9000 tokens) exceeds the available context size (4096 tokens), try increasing it"}})",
       true, 4096},
      {400, R"({"error":"prompt is too long: 250000 tokens > 200000 maximum"})", true, 200000},
      {400, "Prompt is too long", true, {}},
      {400, R"({"error":{"message":"max_tokens is not supported with this model"}})", false, {}},
      {400, R"({"error":{"message":"Invalid model"}})", false, {}},
      {429, R"({"error":{"message":"too many tokens per minute"}})", false, {}},
      {500, "maximum context length is 10 tokens", false, {}},
  };
  for (const Case& c : cases) {
    // With exceptions switched off, the HTML page, the plain text and the empty body give a
    // discarded value, which is passed on like any other reply.
    const nlohmann::json reply = nlohmann::json::parse(c.body, nullptr, false);
    const std::optional<LengthRefusal> refusal =
        find_length_refusal(c.status, c.body, find_service_error(reply));
    EXPECT_EQ(refusal.has_value(), c.refused) << c.body;
    // Keeps a case that fails the check above from reading an empty optional.
    if (refusal) {
      EXPECT_EQ(refusal->limit_tokens, c.limit) << c.body;
    }
  }
}

TEST(ShortenedRequest, FillsTheBudgetWithTheNewestRowsInTheFilesOrder) {
  // This test does not use the fixture, so it sets the language that the expected instruction
  // needs itself.
  test::ScopedLanguage english("en");
  ChatRequest refused;
  refused.model = "m";
  refused.system_prompt = "sys";  // 5 bytes as JSON
  const std::string header = "Time,Close\n";
  const std::string newest_first = header +
                                   "2024-01-01 00:03:00,4\n2024-01-01 00:02:00,3\n"
                                   "2024-01-01 00:01:00,2\n2024-01-01 00:00:00,1\n";
  const std::string oldest_first = header +
                                   "2024-01-01 00:00:00,1\n2024-01-01 00:01:00,2\n"
                                   "2024-01-01 00:02:00,3\n2024-01-01 00:03:00,4\n";
  const std::string opening = "Please analyze the trend of the following K-line data:\nD\n\n";
  // 22 bytes a row; 5 + opening + header before the first.
  const std::size_t fixed = 5 + opening.size() + header.size();
  // 2 * (74 + 44) - 5 = 231 letters, and 5 bytes for the system prompt make 236. Half of that is
  // 118, exactly the fixed part and two rows of 22. The letters serve only as size; the new
  // message is built from the file.
  refused.user_message = std::string(2 * (fixed + 44) - 5, 'x');  // half leaves two rows
  ShortenedRequest shorter = shortened_request(refused, newest_first, "D\n", std::nullopt);
  EXPECT_EQ(shorter.rows_sent, 2u);
  EXPECT_EQ(shorter.rows_total, 4u);
  EXPECT_EQ(shorter.request.user_message,
            opening + header + "2024-01-01 00:03:00,4\n2024-01-01 00:02:00,3\n");
  EXPECT_EQ(shorter.request.model, "m");
  EXPECT_EQ(shorter.request.system_prompt, "sys");

  // Here the newest rows are the last ones. The same two are chosen, and they keep the order they
  // have in the file.
  shorter = shortened_request(refused, oldest_first, "D\n", std::nullopt);
  EXPECT_EQ(shorter.request.user_message,
            opening + header + "2024-01-01 00:02:00,3\n2024-01-01 00:03:00,4\n");

  // A named limit: (L - 1100) * 3 / 2 bytes. One byte short of three rows.
  const std::size_t limit = 1100 + (fixed + 66 - 1) * 2 / 3 + 1;
  ASSERT_EQ((limit - 1100) * 3 / 2, fixed + 66 - 1);
  EXPECT_EQ(shortened_request(refused, newest_first, "D\n", limit).rows_sent, 2u);
  // One token more gives 94 * 3 / 2 = 141 bytes, enough for the 140 that three rows need.
  EXPECT_EQ(shortened_request(refused, newest_first, "D\n", limit + 1).rows_sent, 3u);
  // A quoted line break belongs to its row.
  const std::string quoted = header +
                             "2024-01-01 00:01:00,\"2\n2\"\n"
                             "2024-01-01 00:00:00,1\n";
  // The quoted row has 26 bytes with its inner line feed and the plain one 22. The budget is 74 +
  // 48 = 122 bytes, an exact fit.
  refused.user_message = std::string(2 * (fixed + 26 + 22) - 5, 'x');  // both fit
  shorter = shortened_request(refused, quoted, "D\n", std::nullopt);
  EXPECT_EQ(shorter.rows_total, 2u);
  EXPECT_EQ(shorter.rows_sent, 2u);
  EXPECT_TRUE(shorter.whole_file());
  EXPECT_EQ(shorter.request.user_message, opening + quoted);
  // With 121 bytes the second row lacks one byte and is left out whole; a row is not cut.
  refused.user_message = std::string(2 * (fixed + 26 + 21) - 5, 'x');  // one byte short
  shorter = shortened_request(refused, quoted, "D\n", std::nullopt);
  EXPECT_EQ(shorter.rows_sent, 1u);
  EXPECT_EQ(shorter.request.user_message, opening + header + "2024-01-01 00:01:00,\"2\n2\"\n");
  // A name goes in the instruction, as in the first request.
  EXPECT_TRUE(shortened_request(refused, quoted, "D\n", std::nullopt, "a.csv")
                  .request.user_message.starts_with(
                      "Please analyze the trend of the following K-line data (a.csv):\nD\n\n"));

  // A limit below the answer's tokens leaves the digest and the header.
  shorter = shortened_request(refused, newest_first, "D\n", 500);
  EXPECT_EQ(shorter.rows_sent, 0u);
  EXPECT_EQ(shorter.request.user_message, opening + header);
}

}  // namespace
}  // namespace kd
