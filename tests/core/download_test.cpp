#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/texts.h"
#include "support/canned_replies.h"
#include "support/captured_stdout.h"
#include "support/child_process.h"
#include "support/fake_exchange.h"
#include "support/faults.h"
#include "support/https_test_server.h"
#include "support/recording_views.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "workflow/download.h"
#include "workflow/failure_text.h"
#include "workflow/live_candles.h"

namespace kd {
namespace {

using test::RecordingProgress;
using test::Report;

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr long long NEW_YEAR2024_MS = 1704067200000;  // 2024-01-01 00:00:00 UTC

// `n` candles a minute apart from 2024-01-01 00:00 UTC, every entry a text
// as the service sends them; row k has open price k.
std::string candle_reply(int n, bool oldest_first) {
  std::ostringstream out;
  out << R"({"code": "0", "data": [)";
  for (int i = 0; i < n; ++i) {
    const int k = oldest_first ? i : n - 1 - i;
    out << (i ? ", " : "") << R"([")" << NEW_YEAR2024_MS + k * 60000LL << R"(", ")" << k
        << R"(", "2", "3", "4", "5", "6", "7"])";
  }
  out << "]}";
  return out.str();
}

// A run in a fresh working folder, in UTC and Chinese, against a candle
// service inside the test that answers every request with `reply_`.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_dir_ = std::make_unique<test::TempDir>();
    certificates_ = test::make_test_certificates(certificates_dir_->path());
  }
  static void TearDownTestSuite() { certificates_dir_.reset(); }
  void TearDown() override { CURRENT_LANG.set("zh"); }

  void serve(const std::string& reply) {
    {
      const std::lock_guard lock(mutex_);
      reply_ = reply;
    }
    if (!server_) {
      server_ = std::make_unique<test::HttpsTestServer>(
          certificates_, [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex_);
            targets_.push_back(request.target);
            response.set_content(reply_, "application/json");
          });
    }
  }

  CandleService service() const {
    CandleService service;
    service.origin = server_ ? server_->origin() : "https://localhost:1";
    service.ca_file = certificates_.ca_cert.string();
    return service;
  }

  std::vector<std::string> targets() {
    const std::lock_guard lock(mutex_);
    return targets_;
  }

  // The names in the working folder, hidden ones included.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The data rows' time column of file `name`.
  std::vector<std::string> times_in(const std::string& name) const {
    std::istringstream text(test::read_file(work_.path() / name));
    std::vector<std::string> times;
    std::string line;
    std::getline(text, line);  // the header
    while (std::getline(text, line)) times.push_back(line.substr(0, line.find(',')));
    return times;
  }

  // Runs download_data and returns the message it fails with.
  std::string failure_of(const RunParameters& parameters, RecordingProgress& sink,
                         const CandleService& service) {
    try {
      download_data(parameters, sink, service);
    } catch (const std::exception& error) {
      return failure_text(error);
    }
    ADD_FAILURE() << "the run did not fail";
    return "";
  }

  static inline std::unique_ptr<test::TempDir> certificates_dir_;
  static inline test::TestCertificates certificates_;

  const RunParameters btc_swap_{"btc", "USDT-SWAP", "1H", "2", false};
  test::ScopedTimeZone utc_{"UTC0"};
  test::ScopedWorkDir work_;
  std::mutex mutex_;
  std::string reply_;
  std::vector<std::string> targets_;
  std::unique_ptr<test::HttpsTestServer> server_;
};

TEST_F(DownloadTest, WritesTheCsvFileInTheLanguageOfTheRun) {
  serve(R"({"code": "0", "msg": "", "data": [
      ["1704067260000", "42000.5", "42100", "41900.25", "42050", "12.5", "0.1", "525000.75", "1"],
      [1704067200000, 42000, 1.0, 1e-05, null, true, "x", "a,\"b\""]]})");
  const std::string rows =
      "2024-01-01 00:01:00,42000.5,42100,41900.25,42050,12.5,525000.75\r\n"
      "2024-01-01 00:00:00,42000,1.0,1e-05,,True,\"a,\"\"b\"\"\"\r\n";
  struct Case {
    const char* language;
    const char* name_pattern;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"zh", "BTC-USDT-SWAP_1H_2条_[0-9]{14}\\.csv",
       "时间,开盘,最高,最低,收盘,成交量,成交额\r\n" + rows},
      {"en", "BTC-USDT-SWAP_1H_2items_[0-9]{14}\\.csv",
       "Time,Open,High,Low,Close,Volume,Amount\r\n" + rows},
  };
  for (const Case& c : cases) {
    CURRENT_LANG.set(c.language);
    RecordingProgress sink;
    const std::string name = download_data(btc_swap_, sink, service()).name;
    EXPECT_TRUE(std::regex_match(name, std::regex(c.name_pattern))) << name;
    EXPECT_EQ(test::read_file(work_.path() / name), c.bytes) << c.language;
  }
  EXPECT_EQ(files().size(), 2u);
  EXPECT_EQ(targets(),
            std::vector<std::string>(2, "/csv/coin?instId=BTC-USDT-SWAP&bar=1H&limit=2"));
}

TEST_F(DownloadTest, TypedTextsArePercentEncodedInTheQuery) {
  serve(candle_reply(1, true));
  RecordingProgress sink;
  const std::string name =
      download_data({"eth", "USDT", "1 H&x=1", "5#", false}, sink, service()).name;
  EXPECT_THAT(name, StartsWith("ETH-USDT_1 H&x=1_5#条_"));
  EXPECT_EQ(targets(),
            std::vector<std::string>{"/csv/coin?instId=ETH-USDT&bar=1%20H%26x%3D1&limit=5%23"});
}

TEST_F(DownloadTest, TheFileIsNewestFirstWhateverTheReplyOrder) {
  const std::vector<std::string> three = {"2024-01-01 00:02:00", "2024-01-01 00:01:00",
                                          "2024-01-01 00:00:00"};
  struct Case {
    std::string reply;
    std::vector<std::string> times;
  };
  const std::vector<Case> cases = {
      {candle_reply(3, /*oldest_first=*/true), three},
      {candle_reply(3, /*oldest_first=*/false), three},
      {candle_reply(1, true), {"2024-01-01 00:00:00"}},
  };
  for (const Case& c : cases) {
    serve(c.reply);
    RecordingProgress sink;
    EXPECT_EQ(times_in(download_data(btc_swap_, sink, service()).name), c.times) << c.reply;
    for (const auto& name : files()) std::filesystem::remove(work_.path() / name);
  }
}

TEST_F(DownloadTest, AReplyOfManyCandlesIsWrittenInFullAndTheCapStillHolds) {
  // About 4 MB: the reply is read while it arrives, in many pieces.
  const int n = 60000;
  const std::string reply = candle_reply(n, /*oldest_first=*/true);
  serve(reply);
  RecordingProgress sink;
  const std::vector<std::string> times = times_in(download_data(btc_swap_, sink, service()).name);
  ASSERT_EQ(times.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(times.front(), "2024-02-11 15:59:00");
  EXPECT_EQ(times[1], "2024-02-11 15:58:00");
  EXPECT_EQ(times.back(), "2024-01-01 00:00:00");
  EXPECT_EQ(sink.reports.back().percent, 100);

  for (const auto& name : files()) std::filesystem::remove(work_.path() / name);
  CandleService capped = service();
  capped.max_reply_bytes = reply.size() - 1;
  RecordingProgress refused;
  const std::string larger = tr("reply_larger_than");
  EXPECT_THAT(failure_of(btc_swap_, refused, capped),
              HasSubstr(larger.substr(0, larger.find("{}"))));
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(DownloadTest, ReportsAndStepLinesOfARun) {
  serve(candle_reply(25, true));
  RecordingProgress sink;
  std::string name;
  std::string console;
  {
    test::CapturedStdout out;
    name = download_data({"btc", "USDT", "15m", "25", false}, sink, service()).name;
    console = out.text();
  }
  const std::string saving = "正在保存数据...";
  EXPECT_EQ(sink.reports, (std::vector<Report>{
                              {"正在下载数据...", "请求 btc 15m 数据", 10},
                              {"正在下载数据...", "已接收到数据", 30},
                              {"正在处理数据...", "检查数据顺序", 60},
                              {saving, "保存到: " + name, 70},
                              {saving, "已处理 1/25 条", 70},
                              {saving, "已处理 11/25 条", 78},
                              {saving, "已处理 21/25 条", 86},
                              {"下载完成", "数据已保存到: " + name, 100},
                          }));
  EXPECT_TRUE(std::regex_match(console, std::regex("\n📥 正在下载数据\\.\\.\\.\n\n✅ 数据已保存到: " +
                                                   name + " \\[耗时: [0-9]+\\.[0-9]{2}秒\\]\n")))
      << console;
}

TEST_F(DownloadTest, BadRepliesAreReportedAndLeaveNoFile) {
  const std::string first_row = R"(["1704067200000", "1", "2", "3", "4", "5", "6", "7"])";
  struct Case {
    std::string reply;
    std::string failure;  // the whole message, or a part of it
  };
  const std::vector<Case> cases = {
      {R"({"data": []})", "获取的数据为空"},
      {R"({"code": "0"})", "获取的数据为空"},
      {"<html>502 Bad Gateway</html>", tr("reply_not_json")},
      {R"([["1704067200000"]])", tr("reply_not_object")},
      {R"({"data": [)" + first_row + R"(, ["1704067140000", "1", "2"]]})",
       fill(fill(tr("row_too_short"), "2"), "3")},
      {R"({"data": [)" + first_row + R"(, ["yesterday", "1", "2", "3", "4", "5", "6", "7"]]})",
       fill(tr("time_not_integer"), "\"yesterday\"")},
  };
  for (const Case& c : cases) {
    serve(c.reply);
    RecordingProgress sink;
    const std::string message = failure_of(btc_swap_, sink, service());
    EXPECT_THAT(message, HasSubstr(c.failure)) << c.reply;
    ASSERT_GE(sink.reports.size(), 2u);
    EXPECT_EQ(sink.reports.back(), (Report{"操作失败", message, 0}));
    EXPECT_EQ(files(), std::vector<std::string>{}) << c.reply;
  }

  serve(R"({"data": []})");
  RecordingProgress sink;
  failure_of(btc_swap_, sink, service());
  EXPECT_EQ(sink.reports, (std::vector<Report>{{"正在下载数据...", "请求 btc 1H 数据", 10},
                                               {"正在下载数据...", "已接收到数据", 30},
                                               {"操作失败", "获取的数据为空", 0}}));
}

TEST_F(DownloadTest, AnEmptyReplyWithAReasonShowsTheReasonAfterTheEmptyDataText) {
  struct Case {
    std::string reply;
    std::string failure;  // the whole message
  };
  const std::vector<Case> cases = {
      {R"({"code":"51001","msg":"unknown instrument BTCX-USDT-SWAP on OKX","data":[]})",
       "获取的数据为空: unknown instrument BTCX-USDT-SWAP on OKX"},
      // The reason may come after the list, as a streamed reply sends it.
      {R"({"data":[  ],"code":"50011","msg":"OKX limits requests; try again in 30 s"})",
       "获取的数据为空: OKX limits requests; try again in 30 s"},
      {R"({"code":"0","msg":"","data":[]})", "获取的数据为空"},
      {R"({"msg":null,"data":[]})", "获取的数据为空"},
      {R"({"msg":{"text":"nested"},"data":[]})", "获取的数据为空"},
      {R"({"data":[],"detail":{"msg":"not the reply's"}})", "获取的数据为空"},
      {R"({"msg":"first","data":[],"msg":"last"})", "获取的数据为空: last"},
      {R"({"msg":")" + std::string(1000, 'x') + R"(","data":[]})",
       "获取的数据为空: " + std::string(500, 'x') + "…"},
  };
  for (const Case& c : cases) {
    serve(c.reply);
    RecordingProgress sink;
    EXPECT_EQ(failure_of(btc_swap_, sink, service()), c.failure) << c.reply;
    EXPECT_EQ(sink.reports.back(), (Report{"操作失败", c.failure, 0}));
    EXPECT_EQ(files(), std::vector<std::string>{});
  }
}

TEST_F(DownloadTest, AReplyWithCandlesAndAReasonGivesANoticeAndTheSameFile) {
  const std::string row = R"(["1704067200000","1","2","3","4","5","6","7"])";
  struct Case {
    std::string msg;     // the member "msg" as the reply writes it
    std::string notice;  // the notice returned and shown; empty: none
  };
  const std::vector<Case> cases = {
      {R"("served from the cache while OKX limits requests")",
       "served from the cache while OKX limits requests"},
      {R"("")", ""},
      {"null", ""},
      {R"(" \t\n ")", ""},
      // Line breaks and terminal commands stay text on one line; so do the
      // characters that Tcl or a format would take as commands.
      {R"("synthetic\r\ncandles \u001b[31mred\u001b[0m\u009b2J [exit] %s {}")",
       "synthetic  candles  [31mred [0m 2J [exit] %s {}"},
      {R"(")" + std::string(1000, 'x') + R"(")", std::string(500, 'x') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    serve(R"({"data":[)" + row + R"(],"msg":)" + c.msg + "}");
    RecordingProgress sink;
    std::string console;
    DownloadedFile file;
    {
      test::CapturedStdout out;
      file = download_data(btc_swap_, sink, service());
      console = out.text();
    }
    EXPECT_EQ(file.notice, c.notice);
    EXPECT_EQ(test::read_file(work_.path() / file.name),
              "时间,开盘,最高,最低,收盘,成交量,成交额\r\n2024-01-01 00:00:00,1,2,3,4,5,7\r\n");
    // The notice line comes before the success line, and only with a notice.
    const std::string line = "\n📢 K线数据服务提示：" + c.notice + "\n\n✅ ";
    EXPECT_EQ(console.find(line) != std::string::npos, !c.notice.empty()) << console;
    EXPECT_EQ(console.find("📢") != std::string::npos, !c.notice.empty()) << console;
    std::filesystem::remove(work_.path() / file.name);
  }
}

TEST_F(DownloadTest, NetworkFailuresAreReportedAndLeaveNoFile) {
  test::Gate gate;
  test::HttpsTestServer stalling(certificates_,
                                 [&gate](const httplib::Request&, httplib::Response& response) {
                                   gate.wait(std::chrono::seconds(10));
                                   response.set_content(candle_reply(1, true), "application/json");
                                 });
  const test::GateOpener release(gate);
  serve(candle_reply(1, true));

  CandleService refused = service();
  refused.origin = "https://localhost:" + std::to_string(test::closed_loopback_port());
  CandleService untrusted = service();
  untrusted.ca_file.clear();
  CandleService stalled = service();
  stalled.origin = stalling.origin();
  stalled.silence_timeout_ms = 300;

  const std::vector<std::pair<CandleService, std::string>> cases = {
      {refused, fill(tr("cannot_reach"),
                     refused.origin + "/csv/coin?instId=BTC-USDT-SWAP&bar=1H&limit=2: ")},
      {untrusted, fill(tr("no_trusted_connection"), untrusted.origin + "/csv/coin?")},
      {stalled, fill(tr("no_reply_from"), stalled.origin + "/csv/coin?")},
  };
  for (const auto& [service, failure] : cases) {
    RecordingProgress sink;
    const std::string message = failure_of(btc_swap_, sink, service);
    EXPECT_THAT(message, StartsWith(failure));
    // Only a service that cannot be reached comes with what to install or
    // start.
    EXPECT_EQ(message.ends_with("\n" + tr("candle_service_hint")), &service == &cases[0].first)
        << message;
    EXPECT_EQ(sink.reports, (std::vector<Report>{{"正在下载数据...", "请求 btc 1H 数据", 10},
                                                 {"操作失败", message, 0}}));
  }
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(DownloadTest, TextsThatCannotNameAFileAreRefusedBeforeAnyRequest) {
  serve(candle_reply(1, true));
  RecordingProgress sink;
  EXPECT_THAT(failure_of({"btc", "USDT", "../1H", "2", false}, sink, service()),
              HasSubstr(fill(tr("name_has_slash"), "\"../1H\"")));
  EXPECT_EQ(targets(), std::vector<std::string>{});
  EXPECT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(DownloadTest, AFileThatCannotBeMadeFailsTheRunWithoutLeftovers) {
  serve(candle_reply(3, true));
  {
    RecordingProgress sink;
    const RunParameters long_name{"btc", "USDT", "1H", std::string(250, '9'), false};
    EXPECT_THAT(failure_of(long_name, sink, service()), HasSubstr("File name too long"));
    EXPECT_EQ(sink.reports.back().status, "操作失败");
    EXPECT_EQ(files(), std::vector<std::string>{});
  }
  // A working folder without write permission; as root, the check is made
  // as an unprivileged user so that the permission bits bind.
  ASSERT_EQ(::chmod(work_.path().c_str(), 0555), 0);
  {
    const test::ActingAsNobody nobody;
    if (geteuid() == 0 && !nobody.active()) GTEST_SKIP() << "permissions do not bind root";
    RecordingProgress sink;
    EXPECT_THAT(failure_of(btc_swap_, sink, service()), HasSubstr("Permission denied"));
  }
  ::chmod(work_.path().c_str(), 0755);
  EXPECT_EQ(files(), std::vector<std::string>{});
}

// A closed progress window refuses the next report; the run ends there and
// leaves no file, not even a partial or temporary one.
TEST_F(DownloadTest, ARefusedReportEndsTheRunWithoutAFile) {
  serve(candle_reply(25, true));
  RecordingProgress sink;
  sink.refuse_at = 78;
  EXPECT_EQ(failure_of(btc_swap_, sink, service()), "the progress window is gone");
  EXPECT_EQ(sink.reports.back(), (Report{"操作失败", "the progress window is gone", 0}));
  EXPECT_EQ(files(), std::vector<std::string>{});
}

// The candle service named in the environment takes the built-in one's
// place; a value that cannot work is refused at once, naming the variable,
// in the interface language.
// The real candle service, its OKX source pointed at a fake exchange on the
// loopback, between the run and the exchange.
class ServiceRunTest : public DownloadTest {
 protected:
  // Days, so that the forming candle cannot change during the test.
  static constexpr std::int64_t DAY = 86'400'000;

  static std::int64_t today_ms() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return now - now % DAY;
  }

  // Starts the service; returns its origin.
  CandleService start_service(test::FakeExchange& fake) {
    service_ = std::make_unique<test::ChildProcess>(
        KD_CANDLES_BINARY,
        std::vector<std::string>{"--port", "0", "--cert", certificates_.server_cert.string(),
                                 "--key", certificates_.server_key.string(), "--source", "okx",
                                 "--upstream-url", "okx=" + fake.serve(), "--cache",
                                 (cache_.path() / "cache").string()});
    const std::string prefix = "listening on https://127.0.0.1:";
    const std::string output = service_->read_until(prefix);
    const std::size_t at = output.find(prefix);
    EXPECT_NE(at, std::string::npos) << output;
    CandleService service;
    service.origin =
        "https://localhost:" + std::to_string(std::stoi(output.substr(at + prefix.size())));
    service.ca_file = certificates_.ca_cert.string();
    return service;
  }

  test::TempDir cache_;
  std::unique_ptr<test::ChildProcess> service_;
};

TEST_F(ServiceRunTest, TheCsvFileHoldsTheExchangesCandlesAndItsReasonsReachTheUser) {
  const std::vector<test::FakeCandle> history = test::fake_history(today_ms(), DAY, 700);
  test::FakeExchange fake("BTC-USDT-SWAP", history);
  const CandleService service = start_service(fake);

  RecordingProgress sink;
  const std::string name =
      download_data({"btc", "USDT-SWAP", "1D", "650", false}, sink, service).name;
  std::istringstream text(test::read_file(work_.path() / name));
  std::string line;
  std::getline(text, line);
  EXPECT_EQ(line, "时间,开盘,最高,最低,收盘,成交量,成交额\r");
  // Newest first, the forming candle included; the volume in the base
  // currency (the exchange counts the swap's in contracts) and the turnover.
  std::size_t rows = 0;
  for (auto candle = history.rbegin(); std::getline(text, line); ++candle, ++rows) {
    ASSERT_NE(candle, history.rend());
    const std::time_t seconds = candle->start_ms / 1000;
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", std::gmtime(&seconds));
    EXPECT_EQ(line, std::string(time) + "," + candle->open + "," + candle->high + "," +
                        candle->low + "," + candle->close + "," + candle->volume + "," +
                        candle->turnover + "\r");
  }
  EXPECT_EQ(rows, 650u);
  // The newest page of 300, then pages of 100 back in time.
  EXPECT_EQ(fake.calls(), 5u);

  // An instrument the exchange does not know.
  RecordingProgress unknown;
  EXPECT_EQ(failure_of({"btcx", "USDT-SWAP", "1D", "10", false}, unknown, service),
            "获取的数据为空: unknown instrument BTCX-USDT-SWAP on OKX");

  // The exchange limits requests: nothing is cached at 4H, so the reply
  // carries the reason only; then no call is made until the time is up.
  // OKX counts its newest candles and its history apart, so each is barred
  // by a refusal of its own.
  const test::FakeReply too_many = {
      429, R"({"code":"50011","msg":"Too Many Requests","data":[]})", {{"Retry-After", "30"}}, 0};
  fake.queue(too_many);
  fake.queue(too_many);
  RecordingProgress limited;
  EXPECT_THAT(
      failure_of({"btc", "USDT-SWAP", "4H", "10", false}, limited, service),
      ::testing::MatchesRegex("获取的数据为空: OKX limits requests; try again in (29|30) s"));
  const std::size_t calls = fake.calls();
  RecordingProgress cached;
  std::string console;
  DownloadedFile again;
  {
    test::CapturedStdout out;
    // More candles than the cache holds: the history refuses the older
    // ones, and is not asked again while its bar lasts.
    again = download_data({"btc", "USDT-SWAP", "1D", "700", false}, cached, service);
    console = out.text();
    RecordingProgress barred;
    download_data({"btc", "USDT-SWAP", "1D", "700", false}, barred, service);
  }
  EXPECT_EQ(fake.calls(), calls + 1);
  // The reply says where its candles come from, and the user is told.
  EXPECT_FALSE(again.notice.empty());
  EXPECT_THAT(console, HasSubstr("\n📢 K线数据服务提示：" + again.notice + "\n"));
  // The closed candles come from the cache; the forming one only while it
  // is fresh (three seconds), since the exchange may not be asked.
  const std::vector<std::string> first = times_in(name);
  const std::vector<std::string> from_cache = times_in(again.name);
  ASSERT_GE(from_cache.size(), first.size() - 1);
  EXPECT_TRUE(std::equal(from_cache.rbegin(), from_cache.rend(), first.rbegin()));
}

// The real candle service, serving synthetic candles to the team's
// desktops only, and the desktop's own set-up of its client certificate
// from the environment.
class TeamServiceRunTest : public DownloadTest {
 protected:
  static void SetUpTestSuite() {
    DownloadTest::SetUpTestSuite();
    std::filesystem::create_directory(certificates_dir_->path() / "other");
    other_ = test::make_test_certificates(certificates_dir_->path() / "other");
  }

  // Starts the service; returns its origin.
  std::string start_service() {
    service_ = std::make_unique<test::ChildProcess>(
        KD_CANDLES_BINARY,
        std::vector<std::string>{"--port", "0", "--cert", certificates_.server_cert.string(),
                                 "--key", certificates_.server_key.string(), "--source",
                                 "synthetic", "--client-ca", certificates_.ca_cert.string()});
    const std::string prefix = "listening on https://127.0.0.1:";
    const std::string output = service_->read_until(prefix);
    const std::size_t at = output.find(prefix);
    EXPECT_NE(at, std::string::npos) << output;
    return "https://localhost:" + std::to_string(std::stoi(output.substr(at + prefix.size())));
  }

  static inline test::TestCertificates other_;
  std::unique_ptr<test::ChildProcess> service_;
};

TEST_F(TeamServiceRunTest, TheDesktopsCertificateLetsItsDownloadsInAndAnyOtherIsToldWhy) {
  const std::string origin = start_service();
  const std::string ca = certificates_.ca_cert.string();
  struct Case {
    const char* who;
    std::string cert;  // "" for none
    std::string key;
    std::string failure;  // "" when the run works
  };
  const std::string url = origin + "/csv/coin?instId=BTC-USDT-SWAP&bar=1H&limit=2";
  const std::vector<Case> cases = {
      {"the team's", certificates_.client_cert.string(), certificates_.client_key.string(), ""},
      {"none", "", "",
       url + " asks for a client certificate and none was given\nThis candle service lets in "
             "only desktops with a client certificate: name yours and its key in "
             "KLINEDESK_CANDLE_SERVICE_CERT and KLINEDESK_CANDLE_SERVICE_KEY."},
      {"another authority's", other_.client_cert.string(), other_.client_key.string(),
       url + " refused the client certificate: "},
      {"an expired one", certificates_.expired_client_cert.string(),
       certificates_.expired_client_key.string(), url + " refused the client certificate: "},
  };
  CURRENT_LANG.set("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    // Through the environment, as the program takes it at start-up.
    const CandleService service =
        candle_service_from_environment([&](const char* name) -> const char* {
          const std::string_view variable(name);
          if (variable == CANDLE_SERVICE_URL_VARIABLE) return origin.c_str();
          if (variable == CANDLE_SERVICE_CA_VARIABLE) return ca.c_str();
          if (variable == CANDLE_SERVICE_CERT_VARIABLE) return c.cert.c_str();
          if (variable == CANDLE_SERVICE_KEY_VARIABLE) return c.key.c_str();
          return nullptr;
        });
    RecordingProgress sink;
    if (c.failure.empty()) {
      const std::string name = download_data(btc_swap_, sink, service).name;
      EXPECT_EQ(times_in(name).size(), 2u);
      // The chart's live follow asks with the same certificate.
      const std::optional<LiveInstrument> what = live_instrument(name);
      ASSERT_TRUE(what);
      EXPECT_EQ(fetch_newest_candles(service, *what, 2).candles.size(), 2u);
    } else {
      EXPECT_THAT(failure_of(btc_swap_, sink, service), StartsWith(c.failure));
    }
  }
  // In the interface language.
  CURRENT_LANG.set("zh");
  RecordingProgress sink;
  CandleService none;
  none.origin = origin;
  none.ca_file = ca;
  EXPECT_EQ(failure_of(btc_swap_, sink, none),
            url + " 要求提供客户端证书，但未提供\n" + tr("candle_service_certificate_hint"));
}

}  // namespace
}  // namespace kd
