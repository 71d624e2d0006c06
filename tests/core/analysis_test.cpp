#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "shell/texts.h"
#include "support/captured_stdout.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "workflow/analysis.h"
#include "workflow/run.h"

namespace kd {
namespace {

using test::HttpTestServer;
using test::ScopedWorkDir;
using test::write_file;
using ::testing::HasSubstr;

struct Report {
  std::string status;
  std::string detail;
  int percent;
};

class RecordingProgress : public ProgressView {
 public:
  void update(const std::string& status, const std::string& detail, int percent) override {
    reports.push_back({status, detail, percent});
  }
  void close() override { closed = true; }
  std::vector<Report> reports;
  bool closed = false;
};

class RecordingResult : public ResultView {
 public:
  void append_stream_content(const std::string& piece) override {
    lines.push_back({piece, "piece"});
  }
  void append(const std::string& text, const std::string& tag) override {
    lines.push_back({text, tag});
  }
  void set_editable(bool value) override { editable = value; }
  void set_full_result(const std::string& text) override { full_result = text; }
  std::stop_token closing() const override { return closed_by_user.get_token(); }
  std::vector<std::pair<std::string, std::string>> lines;
  std::stop_source closed_by_user;
  bool editable = false;
  std::string full_result = "(unset)";
};

class RecordingMain : public MainView {
 public:
  std::unique_ptr<ResultView> open_result_window(const std::string& text,
                                                 const std::string& file) override {
    opened_with = {text, file};
    auto view = std::make_unique<Forwarding>(result);
    return view;
  }
  RecordingResult result;
  std::pair<std::string, std::string> opened_with;

 private:
  struct Forwarding : ResultView {
    explicit Forwarding(RecordingResult& r) : r(r) {}
    void append_stream_content(const std::string& p) override { r.append_stream_content(p); }
    void append(const std::string& t, const std::string& g) override { r.append(t, g); }
    void set_editable(bool e) override { r.set_editable(e); }
    void set_full_result(const std::string& t) override { r.set_full_result(t); }
    RecordingResult& r;
  };
};

// A streamed answer: one chunk per entry; an entry of nullopt is a chunk
// whose delta has no content.
std::string stream_of(const std::vector<std::optional<std::string>>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    nlohmann::json delta = nlohmann::json::object();
    if (piece) delta["content"] = *piece;
    out +=
        "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", delta}}}}}.dump() + "\n\n";
  }
  return out + "data: [DONE]\n\n";
}

class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CURRENT_LANG.set("en");
    write_file("data.csv", "Time,Close\r\n2024-01-01 00:00:00,1\r\n2024-01-01 00:01:00,2\r");
  }
  void TearDown() override { CURRENT_LANG.set("zh"); }

  ConfigRecord config() {
    return ConfigRecord{{"API_KEY", "sk-test"},
                        {"BASE_URL", server_.origin() + "/v1/"},
                        {"MODEL", "m"},
                        {"SYSTEM_PROMPT", ""}};
  }

  ScopedWorkDir dir_;
  std::string reply_;
  bool cut_off_ = false;
  std::string seen_body_;
  HttpTestServer server_{[this](const httplib::Request& req, httplib::Response& res) {
    seen_body_ = req.body;
    if (cut_off_) {
      // Half the answer, then the connection drops.
      std::string half = reply_.substr(0, reply_.size() / 2);
      half = half.substr(0, half.rfind("\n\n") + 2);
      res.set_chunked_content_provider("text/event-stream",
                                       [half](std::size_t, httplib::DataSink& sink) {
                                         sink.write(half.data(), half.size());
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
  without.erase("SYSTEM_PROMPT");
  EXPECT_FALSE(analysis_request(without, "").system_prompt.has_value());
  without.erase("MODEL");
  EXPECT_THROW(analysis_request(without, ""), ChatError);

  reply_ = stream_of({"ok"});
  ChatClient client = ChatClient::create(chat_settings(config()));
  analyze_data("data.csv", progress_, client, config(), result_);
  auto body = nlohmann::json::parse(seen_body_);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"],
            "Please analyze the trend of the following K-line data:\nTime,Close\n"
            "2024-01-01 00:00:00,1\n2024-01-01 00:01:00,2\n");
}

TEST_F(AnalysisTest, TwoHundredFiftyPiecesMoveTheBarToNinetyThenNinetyFive) {
  std::vector<std::optional<std::string>> pieces;
  for (int i = 0; i < 250; ++i) pieces.push_back("p" + std::to_string(i) + " ");
  reply_ = stream_of(pieces);
  ChatClient client = ChatClient::create(chat_settings(config()));
  std::string answer = analyze_data("data.csv", progress_, client, config(), result_);

  ASSERT_EQ(progress_.reports.size(), 2u + 250u + 1u);
  EXPECT_EQ(progress_.reports[0].percent, 20);
  EXPECT_EQ(progress_.reports[0].detail, "Reading data file...");
  EXPECT_EQ(progress_.reports[1].percent, 40);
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
  EXPECT_EQ(answer, joined);
  ASSERT_EQ(result_.lines.size(), 252u);
  EXPECT_EQ(result_.lines.front(), (std::pair<std::string, std::string>{
                                       ">>> >>> AI Analysis Streaming Started...\n\n", "system"}));
  EXPECT_EQ(result_.lines.back(), (std::pair<std::string, std::string>{
                                      "\n>>> >>> Analysis Complete <<< <<<\n", "system"}));
  EXPECT_FALSE(result_.editable);
  EXPECT_NE(console_.text().find("\n🧠 AI Data Analysis\n"), std::string::npos);
}

TEST_F(AnalysisTest, AbsentContentIsSkippedWhileAnEmptyTextCountsAsAPiece) {
  reply_ = stream_of({std::nullopt, "", std::nullopt, "a"});
  ChatClient client = ChatClient::create(chat_settings(config()));
  EXPECT_EQ(analyze_data("data.csv", progress_, client, config(), result_), "a");
  ASSERT_EQ(result_.lines.size(), 4u);  // start line, "", "a", end line
  EXPECT_EQ(result_.lines[1].first, "");
  EXPECT_EQ(progress_.reports.size(), 2u + 2u + 1u);
}

TEST_F(AnalysisTest, ConnectionLostMidStreamKeepsThePiecesThenWritesTheRedLine) {
  std::vector<std::optional<std::string>> pieces;
  for (int i = 0; i < 40; ++i) pieces.push_back("piece" + std::to_string(i));
  reply_ = stream_of(pieces);
  cut_off_ = true;
  ChatClient client = ChatClient::create(chat_settings(config()));
  EXPECT_THROW(analyze_data("data.csv", progress_, client, config(), result_), std::exception);
  ASSERT_GE(result_.lines.size(), 3u);
  EXPECT_EQ(result_.lines[1].first, "piece0");
  const auto& red = result_.lines.back();
  EXPECT_EQ(red.second, "alert");
  EXPECT_TRUE(red.first.starts_with("\n!!! !!! Analysis Error: ")) << red.first;
  EXPECT_TRUE(red.first.ends_with(" !!! !!!\n")) << red.first;
  EXPECT_TRUE(result_.editable);
  EXPECT_EQ(progress_.reports.back().percent, 0);
  EXPECT_TRUE(progress_.reports.back().status.starts_with("!!! Analysis Error: "));
}

TEST_F(AnalysisTest, RunsPrepareTheChatClientFirstAndHandTheAnswerToTheResultWindow) {
  std::atomic<int> candle_requests = 0;
  HttpTestServer candles([&](const httplib::Request&, httplib::Response& res) {
    ++candle_requests;
    res.set_content(R"({"data": [["1704067200000", "1", "2", "0", "1", "5", "5", "5"]]})",
                    "application/json");
  });
  RunServices services{{candles.origin(), ""}, {}};
  RunParameters parameters{"btc", "USDT", "1m", "1", false};
  RecordingMain main;

  // A run without analysis never looks at the chat settings.
  ConfigRecord no_chat = config();
  no_chat.erase("BASE_URL");
  no_chat.erase("API_KEY");
  no_chat.erase("MODEL");
  run_analysis(parameters, progress_, main, no_chat, services);
  EXPECT_EQ(candle_requests, 1);
  EXPECT_TRUE(progress_.closed);
  EXPECT_TRUE(main.opened_with.second.empty());

  // With analysis, a missing member fails before anything is downloaded.
  parameters.analyze = true;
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

  reply_ = stream_of({"up", "trend"});
  run_analysis(parameters, progress_, main, config(), services);
  EXPECT_EQ(candle_requests, 4);
  EXPECT_TRUE(progress_.closed);
  EXPECT_EQ(main.opened_with.first, "");
  EXPECT_TRUE(main.opened_with.second.starts_with("BTC-USDT_1m_1items_"));
  EXPECT_EQ(main.result.full_result, "uptrend");

  // A failed analysis leaves the result without an answer.
  RecordingMain failing;
  cut_off_ = true;
  progress_.closed = false;
  run_analysis(parameters, progress_, failing, config(), services);
  EXPECT_FALSE(progress_.closed);
  EXPECT_EQ(failing.result.full_result, "(unset)");
  EXPECT_EQ(progress_.reports.back().status, "Operation Failed");
}

// A chat service that stalls in one of the ways real ones do, until the
// test ends (at most 20 s).
class StallingChat {
 public:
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
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                std::string first = way == Way::silent ? "" : ": keep-alive\n\n";
                if (way == Way::slow_body) first = stream_of({"a"}).substr(0, 20);
                if (!first.empty()) sink.write(first.data(), first.size());
                while (!released_ && std::chrono::steady_clock::now() < until) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  if (way == Way::slow_body) sink.write(" ", 1);
                }
                return false;
              });
        }) {}
  ~StallingChat() { released_ = true; }
  std::string base_url() const { return server_.origin() + "/v1"; }

 private:
  std::atomic<bool> released_ = false;
  HttpTestServer server_;
};

// Every stall of the chat service ends at once, without a retry or a wait,
// when the run stops or the user closes the result window.
TEST_F(AnalysisTest, AStopEndsTheAnswerWhateverTheServiceDoes) {
  using Way = StallingChat::Way;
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
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (by_window) {
          result.closed_by_user.request_stop();
        } else {
          run_stop.request_stop();
        }
      });
      const auto started = std::chrono::steady_clock::now();
      std::string failure;
      try {
        analyze_data("data.csv", progress_, client, record, result, run_stop.get_token());
      } catch (const std::exception& e) {
        failure = e.what();
      }
      stopper.join();
      // A generous bound: only a stop (never a time-out of 120 s or a wait
      // of 60 s) can end it this soon.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
      EXPECT_THAT(failure, HasSubstr(by_window ? fill(tr("window_closed"), tr("analyze_title"))
                                               : "was stopped"));
      ASSERT_FALSE(result.lines.empty());
      EXPECT_EQ(result.lines.back().second, "alert");
    }
  }
}

}  // namespace
}  // namespace kd
