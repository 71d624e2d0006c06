// Starts the real program under the test display, in an empty folder, and
// answers its first question like a user would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/texts.h"
#include "support/canned_replies.h"
#include "support/child_process.h"
#include "support/fake_exchange.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "x_client.h"

namespace kd::test {
namespace {

// Whether process `pid` has a library whose file name starts with `stem`
// mapped; nothing when its map cannot be read (the program is not dumpable,
// so only a privileged reader may see it).
std::optional<bool> has_library(pid_t pid, std::string_view stem) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  if (!maps || !std::getline(maps, line)) return std::nullopt;
  do {
    if (line.find("/" + std::string(stem)) != std::string::npos) return true;
  } while (std::getline(maps, line));
  return false;
}

TEST(Binary, VersionAndHelpNeedNoDisplay) {
  const std::string program = KLINEDESK_BINARY;
  EXPECT_EQ(output_of("env", {"-u", "DISPLAY", program, "--version"}),
            std::string("klinedesk ") + KLINEDESK_VERSION);
  EXPECT_NE(output_of("env", {"-u", "DISPLAY", program, "--help"}).find("--version"),
            std::string::npos);
}

TEST(Binary, FirstStartAnsweredNoPrintsTheBannerAndCreatesNoFile) {
  TempDir work;
  ChildProcess program(KLINEDESK_BINARY, {},
                       {.working_dir = work.path(), .errors = ChildOptions::Errors::inherited});

  // The question window, found by its title among the toolkit's dialogs.
  std::string dialog;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string ids = output_of("xdotool", {"search", "--class", "Dialog"});
    std::string first = ids.substr(0, ids.find('\n'));
    if (!first.empty() && output_of("xdotool", {"getwindowname", first}) == "配置文件缺失") {
      dialog = first;
    }
    if (!dialog.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(dialog.empty()) << "the question window did not appear";
  EXPECT_EQ(program.read_available(),
            "\n=== 🚀 数据获取与分析工具 ===\n" + std::string(50, '=') + "\n");

  // Escape answers No.
  output_of("xdotool", {"windowfocus", "--sync", dialog, "key", "Escape"});
  const std::optional<int> status = program.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the program did not end after the answer No";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

// Under a font configuration that knows only the DejaVu fonts, which cover
// Latin, Cyrillic and Arabic but not Chinese, the program says so and starts
// in English instead of drawing Chinese as boxes.
TEST(Binary, WithoutAFontForChineseItSaysSoAndStartsInEnglish) {
  TempDir work;
  TempDir fonts;
  const std::string config = (fonts.path() / "fonts.conf").string();
  write_file(config,
             "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
             "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n  <cachedir>" +
                 (fonts.path() / "cache").string() + "</cachedir>\n</fontconfig>\n");
  ChildProcess program(KLINEDESK_BINARY, {},
                       {.working_dir = work.path(),
                        .errors = ChildOptions::Errors::inherited,
                        .environment = {"FONTCONFIG_FILE=" + config}});
  const std::string dialog =
      wait_for_window_named(tr_in("en", "missing_config"), std::chrono::seconds(30));
  ASSERT_FALSE(dialog.empty()) << "no English question: " << program.read_available();
  EXPECT_EQ(program.read_available(), "\n⚠ " + fill(tr_in("en", "font_missing"), "zh") +
                                          "\n\n=== 🚀 " + tr_in("en", "title") + " ===\n" +
                                          std::string(50, '=') + "\n");
  type_keys(dialog, {"Escape"});
  const std::optional<int> status = program.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the program did not end after the answer No";
  EXPECT_EQ(*status, 0);
}

// The real program pointed at candle services of the test's through its
// environment.
class BinaryWithServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_dir_ = std::make_unique<TempDir>();
    certificates_ = make_test_certificates(certificates_dir_->path());
  }
  static void TearDownTestSuite() { certificates_dir_.reset(); }

  // Starts the program in `work_` with a complete configuration whose chat
  // service is `chat_origin`, and the candle service `candles_origin`.
  std::unique_ptr<ChildProcess> start(const std::string& candles_origin,
                                      const std::string& chat_origin) {
    write_file(work_.path() / "config.json",
               R"({"API_KEY": "sk-test", "BASE_URL": ")" + chat_origin +
                   R"(/v1", "MODEL": "m", "SYSTEM_PROMPT": "", "WINDOW_POS_FILE": "p.json"})");
    return std::make_unique<ChildProcess>(
        KLINEDESK_BINARY, std::vector<std::string>{},
        ChildOptions{
            .working_dir = work_.path(),
            .errors = ChildOptions::Errors::joined,
            .environment = {"KLINEDESK_CANDLE_SERVICE_URL=" + candles_origin,
                            "KLINEDESK_CANDLE_SERVICE_CA=" + certificates_.ca_cert.string(),
                            "TZ=UTC"}});
  }

  static inline std::unique_ptr<TempDir> certificates_dir_;
  static inline TestCertificates certificates_;
  TempDir work_;
};

// Confirm, typed as a keyboard user does in the main window of the first
// start: Tab through the base currency, spot and swap, the interval and the
// count to the analysis choice ("yes" when `analyze`), then on past "no" and
// Settings to Confirm, which the space bar presses.
std::vector<std::string> keys_to_confirm(bool analyze) {
  std::vector<std::string> keys(6, "Tab");
  if (analyze) keys.push_back("space");
  keys.insert(keys.end(), 3, "Tab");
  keys.push_back("space");
  return keys;
}

// Closing the main window ends the program at once, whatever the service
// of its run is doing: the candle service or the chat service is silent,
// sends only keep-alives, sends a body a blank at a time, or asks to be
// asked again in a minute.
TEST_F(BinaryWithServices, ClosingTheMainWindowEndsTheProgramWhileAServiceStalls) {
  const std::string main_title = tr_in("zh", "input_title");
  for (const StallCase& c : stall_cases()) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::atomic<bool> reached = false;
    const StalledServices stalled(certificates_, c, gate, reached);
    const GateOpener release(gate);
    auto program = start(stalled.candles->origin(), stalled.chat->origin());
    const std::string main = wait_for_window_named(main_title, std::chrono::seconds(30));
    ASSERT_FALSE(main.empty()) << "the main window did not appear: " << program->read_available();
    // The network libraries wait for the first request.
    for (const char* library : {"libcurl.so", "libssl.so", "libcrypto.so"}) {
      EXPECT_NE(has_library(program->pid(), library), std::optional<bool>(true)) << library;
    }
    type_keys(main, keys_to_confirm(c.chat));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reached && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(reached) << "no request arrived: " << program->read_available();
    EXPECT_NE(has_library(program->pid(), "libcurl.so"), std::optional<bool>(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the client now waits

    const auto asked = std::chrono::steady_clock::now();
    ask_to_close(main);
    // A generous bound: only a stop ends the program this soon (the services
    // stall for 30 s, a Retry-After asks for 60 s).
    const std::optional<int> status = program->wait_for(std::chrono::seconds(10));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(status.has_value()) << "the program goes on: " << program->read_available();
    EXPECT_EQ(*status, 0);
    std::printf("[ %s: gone %lld ms after the close request ]\n", c.name,
                static_cast<long long>(took.count()));
    for (const auto& entry : std::filesystem::directory_iterator(work_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name.front(), '.') << "a temporary file was left: " << name;
    }
  }
}

// A candle service named in the environment that cannot work is told at
// start-up, in the interface language, and the program ends there.
TEST_F(BinaryWithServices, ABadCandleServiceInTheEnvironmentIsToldAtStartUp) {
  ChildProcess program(KLINEDESK_BINARY, {},
                       {.working_dir = work_.path(),
                        .errors = ChildOptions::Errors::joined,
                        .environment = {"KLINEDESK_CANDLE_SERVICE_URL=http://candles.example"}});
  const std::string dialog = wait_for_window_named(tr_in("zh", "error"), std::chrono::seconds(30));
  ASSERT_FALSE(dialog.empty()) << "no error dialog: " << program.read_available();
  EXPECT_EQ(program.read_available(),
            "\n❌ KLINEDESK_CANDLE_SERVICE_URL: " +
                fill(tr_in("zh", "candle_service_not_https"), "http://candles.example") + "\n");
  type_keys(dialog, {"Return"});
  const std::optional<int> status = program.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the program did not end after the dialog";
  EXPECT_EQ(*status, 1);
  // The log keeps the line; nothing else is written.
  const std::string log = read_file(work_.path() / "klinedesk.log");
  EXPECT_NE(log.find("❌ KLINEDESK_CANDLE_SERVICE_URL: "), std::string::npos) << log;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The real program downloads through the real candle service from a fake
// OKX whose history holds rows that cannot be right: the CSV holds the
// newest sound candles, one per time, each as the exchange wrote it.
TEST_F(BinaryWithServices, DownloadsThroughTheCandleServiceOnlySoundCandlesOncePerTime) {
  constexpr std::int64_t QUARTER = 15 * 60'000;  // the form's interval
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  std::vector<FakeCandle> history = fake_history(now_ms / QUARTER * QUARTER, QUARTER, 400);
  std::vector<FakeCandle> sound = history;
  // Ten candles back a price that is no number, twenty back a time sent
  // twice, and a row from the future.
  history[history.size() - 11].high = "NaN";
  sound.erase(sound.end() - 11);
  history.push_back(history[history.size() - 21]);
  history.push_back(fake_history(now_ms / QUARTER * QUARTER + 8 * QUARTER, QUARTER, 1, false)[0]);
  FakeExchange okx("BTC-USDT", history);

  TempDir cache;
  ChildProcess service(KD_CANDLES_BINARY,
                       {"--port", "0", "--cert", certificates_.server_cert.string(), "--key",
                        certificates_.server_key.string(), "--cache", (cache.path() / "c").string(),
                        "--upstream-url", "okx=" + okx.serve()});
  const std::string prefix = "listening on https://127.0.0.1:";
  const std::string started = service.read_until("\n");
  ASSERT_TRUE(started.starts_with(prefix)) << started;
  const std::string port = std::to_string(std::stoi(started.substr(prefix.size())));

  auto program = start("https://localhost:" + port, "http://127.0.0.1:9");
  const std::string main =
      wait_for_window_named(tr_in("zh", "input_title"), std::chrono::seconds(30));
  ASSERT_FALSE(main.empty()) << "the main window did not appear: " << program->read_available();
  type_keys(main, keys_to_confirm(false));

  // The CSV, once its 100 rows are written.
  std::filesystem::path csv;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator(work_.path())) {
      if (entry.path().extension() == ".csv") csv = entry.path();
    }
    if (!csv.empty()) text = read_file(csv);
    if (std::count(text.begin(), text.end(), '\n') >= 101) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(csv.empty()) << "no CSV: " << program->read_available();
  ask_to_close(main);
  EXPECT_TRUE(program->wait_for(std::chrono::seconds(10)).has_value());

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << text.substr(at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 101u) << text;
  // Newest first, in UTC (the program's TZ).
  for (std::size_t i = 0; i < 100; ++i) {
    const FakeCandle& c = sound[sound.size() - 1 - i];
    const std::time_t seconds = c.start_ms / 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &utc);
    EXPECT_EQ(lines[i + 1], std::string(time) + "," + c.open + "," + c.high + "," + c.low + "," +
                                c.close + "," + c.volume + "," + c.turnover)
        << "row " << i + 1;
  }
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
}

}  // namespace
}  // namespace kd::test
