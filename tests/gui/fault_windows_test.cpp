// Faults seen through the real windows: runs against services that fail
// (the progress window ends at 0 % with the failure and its message; an
// analysis also ends in the result window's red line), a disk that is full
// under a run, the settings window's Save and the result window's Save, files
// that the user may not write or read, and the start-up's reading of an
// unreadable "config.json". Every case must leave the program working and
// every earlier file whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "gui_support.h"
#include "run_fixture.h"
#include "shell/texts.h"
#include "support/canned_replies.h"
#include "support/captured_stdout.h"
#include "support/faults.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"
#include "support/run_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "windows/config_window.h"
#include "windows/result_window.h"
#include "windows/run_launcher.h"
#include "workflow/result_report.h"

namespace kd::test {
namespace {

using test::candle_reply;

namespace fs = std::filesystem;
using test::Handler;
using test::replies;
using test::streams;

constexpr std::size_t kMB = std::size_t{1} << 20;

// A chunked reply that sends `first` and hangs up.
Handler hangs_up_after(std::string first) {
  return [first](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [first](std::size_t, httplib::DataSink& sink) {
                                            sink.write(first.data(), first.size());
                                            return false;
                                          });
  };
}

Handler waits_for(Gate& gate) {
  return [&gate](const httplib::Request&, httplib::Response& response) {
    gate.wait(std::chrono::seconds(10));
    response.set_content("late", "text/plain");
  };
}

std::string piece_event(const std::string& content) {
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() +
         "\n\n";
}

std::vector<std::string> label_texts(const std::string& window) {
  std::vector<std::string> texts;
  for (const auto& path : descendants(window)) {
    if (interp().call({"winfo", "class", path}) == "Label") texts.push_back(cget(path, "-text"));
  }
  return texts;
}

// The progress window of a failed run: at 0 % with the operation_failed
// text and a short message that says `expected`.
void expect_failed_progress(const std::string& progress, const std::string& expected,
                            const std::string& name) {
  ASSERT_FALSE(progress.empty()) << name << ": no progress window";
  ASSERT_TRUE(interp().exists(progress)) << name << ": the progress window went away";
  const std::vector<std::string> texts = label_texts(progress);
  auto has = [&](auto predicate) { return std::any_of(texts.begin(), texts.end(), predicate); };
  EXPECT_TRUE(has([](const std::string& t) { return t == tr("operation_failed"); })) << name;
  EXPECT_TRUE(has([](const std::string& t) { return t == "0%"; })) << name;
  EXPECT_TRUE(has([&](const std::string& t) {
    return t.find(expected) != std::string::npos && t.size() <= 1024;
  })) << name
      << ": no short label says \"" << expected << "\"";
}

// Runs started the way Confirm starts them, against services in the test.
class RunFaultTest : public RunWindowsTest {
 protected:
  RunServices services(const std::string& candle_origin) const {
    RunServices services{{candle_origin, certificates_.ca_cert.string()}, {}};
    services.candles.silence_timeout_ms = 300;
    services.chat.silence_timeout_ms = 300;
    services.chat.retry_delays_ms = {1, 1};
    return services;
  }

  // Starts one run with a record whose chat service is at `base_url`,
  // serves the GUI thread until it has ended, and returns its progress
  // window. The main window of the run stays until the next one.
  std::string run(const RunServices& services, const std::string& base_url, bool analyze) {
    if (main_) main_->cancel();
    main_ = MainWindow::create(ctx_, nullptr);
    const auto config = std::make_shared<const ConfigRecord>(
        ConfigRecord{{"API_KEY", "sk-test"}, {"BASE_URL", base_url}, {"MODEL", "m"}});
    RunLauncher launcher(gui_, workers_, services);
    bool ended = false;
    {
      const CapturedStdout console;
      launcher.on_confirm(*main_, {"BTC", "USDT", "15m", "100", analyze}, config);
      ended = pump_until([&] { return workers_.running() == 0; }, 20000);
    }
    if (!ended) {
      ADD_FAILURE() << "the run hangs";
      return "";
    }
    workers_.join_all();
    settle();
    return find_toplevel(tr("progress_title"));
  }

  static std::vector<std::string> csv_files() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.find(".csv") != std::string::npos || name.find(".part") != std::string::npos) {
        out.push_back(name);
      }
    }
    return out;
  }

  std::shared_ptr<MainWindow> main_;
};

TEST_F(RunFaultTest, CandleServiceFaultsEndAtZeroWithTheMessage) {
  const std::string good_start = R"({"code": "0", "data": [["1704067200000", "1", "2")";
  struct Case {
    const char* name;
    std::function<Handler(Gate&)> serve;  // none: nothing listens
    std::string failure;
    std::size_t max_reply = CandleService{}.max_reply_bytes;
  };
  const std::vector<Case> cases = {
      {"refused", nullptr, fill(tr("cannot_reach"), "https://localhost:")},
      {"falls silent", [](Gate& gate) { return waits_for(gate); }, "nothing arrived for 0.3 s"},
      {"hangs up in the middle of the body", [&](Gate&) { return hangs_up_after(good_start); },
       fill(tr("request_failed"), "")},
      {"an HTML page",
       [](Gate&) { return replies("<html><body>Service busy</body></html>", "text/html"); },
       "the candle service's reply is not valid JSON"},
      {"a reply cut inside a text of 30 MB",
       [](Gate&) {
         return streams(R"({"data": [["1704067200000", ")", std::string(64 * 1024, 'a'), 30 * kMB,
                        "application/json");
       },
       "missing closing quote"},
      {"a body that never ends",
       [](Gate&) {
         return streams("", std::string(64 * 1024, 'x'), 256 * kMB, "application/octet-stream");
       },
       "is larger than 8 MB", 8 * kMB},
  };
  for (const Case& c : cases) {
    Gate gate;
    std::unique_ptr<HttpsTestServer> server;
    if (c.serve) server = std::make_unique<HttpsTestServer>(certificates_, c.serve(gate));
    const GateOpener release(gate);
    RunServices with = services(
        server ? server->origin() : "https://localhost:" + std::to_string(closed_loopback_port()));
    with.candles.max_reply_bytes = c.max_reply;
    const std::string progress = run(with, "http://127.0.0.1:9/v1", false);
    expect_failed_progress(progress, c.failure, c.name);
    EXPECT_TRUE(csv_files().empty()) << c.name;
  }
}

TEST_F(RunFaultTest, ChatServiceFaultsEndInTheRedLine) {
  HttpsTestServer candles(certificates_, replies(candle_reply(25), "application/json"));
  struct Case {
    const char* name;
    std::function<Handler(Gate&)> serve;  // none: nothing listens
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"refused", nullptr, fill(tr("cannot_reach"), "http://127.0.0.1:")},
      {"falls silent", [](Gate& gate) { return waits_for(gate); }, "nothing arrived for 0.3 s"},
      {"hangs up after the first piece", [](Gate&) { return hangs_up_after(piece_event("Up")); },
       fill(tr("request_failed"), "")},
      {"binary garbage",
       [](Gate&) {
         return replies(std::string("\x00\xff\xfe garbage \x7f", 13), "application/octet-stream");
       },
       "the chat service ended the stream without an answer"},
      {"an error event",
       [](Gate&) {
         return replies(
             piece_event("Up") + "event: error\ndata: {\"error\":{\"message\":\"Overloaded\"}}\n\n",
             "text/event-stream");
       },
       "Overloaded"},
      {"a line that never ends",
       [](Gate&) {
         return streams("data: {", std::string(64 * 1024, 'a'), 64 * kMB, "text/event-stream");
       },
       "the chat service sent more than 4 MB without ending an event"},
  };
  const std::string analysis_error = tr("analysis_error");
  const std::string red_start = "\n!!! " + analysis_error.substr(0, analysis_error.find("{}"));
  for (const Case& c : cases) {
    Gate gate;
    std::unique_ptr<HttpTestServer> chat;
    if (c.serve) chat = std::make_unique<HttpTestServer>(c.serve(gate));
    const GateOpener release(gate);
    const std::string base_url =
        (chat ? chat->origin() : "http://127.0.0.1:" + std::to_string(closed_loopback_port())) +
        "/v1";
    const std::string progress = run(services(candles.origin()), base_url, true);
    expect_failed_progress(progress, c.failure, c.name);

    const std::string result = find_toplevel(tr("analyze_title"));
    ASSERT_FALSE(result.empty()) << c.name;
    const std::string terminal = find_widget(result, "Text");
    const std::string ranges = interp().call({terminal, "tag", "ranges", "alert"});
    const auto space = ranges.find(' ');
    ASSERT_NE(space, std::string::npos) << c.name << ": no red line";
    const std::string red =
        interp().call({terminal, "get", ranges.substr(0, space), ranges.substr(space + 1)});
    EXPECT_TRUE(red.starts_with(red_start)) << c.name << ": " << red.substr(0, 300);
    EXPECT_NE(red.find(c.failure), std::string::npos) << c.name << ": " << red.substr(0, 300);
    EXPECT_EQ(cget(terminal, "-state"), "normal") << c.name;
    // The CSV file was written before the analysis began, and stays.
    EXPECT_EQ(csv_files().size(), 1u) << c.name;
    for (const auto& name : csv_files()) fs::remove(name);
  }
}

TEST_F(RunFaultTest, AFullDiskUnderARunEndsItAtZeroWithoutAFile) {
  HttpsTestServer candles(certificates_, replies(candle_reply(25), "application/json"));
  for (const FullDisk way : full_disk_ways()) {
    FillableFolder folder(way);
    write_file("earlier.csv", "kept");
    folder.fill();
    const std::string progress = run(services(candles.origin()), "http://127.0.0.1:9/v1", false);
    folder.drain();
    expect_failed_progress(progress, fill(tr("cannot_write_file"), "BTC-USDT_15m_100条_"),
                           name_of(way));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"earlier.csv"}) << name_of(way);
    EXPECT_EQ(read_file("earlier.csv"), "kept");
  }
}

constexpr const char* kOldConfig =
    R"({"API_KEY": "sk-old", "BASE_URL": "https://h", "MODEL": "m", "WINDOW_POS_FILE": "p.json"})";

// The settings window's Save fails: the error dialog, the window stays open
// with what was typed, and the old file stays whole.
class SettingsSaveFaultTest : public WindowTest {
 protected:
  // Opens the settings window, types a new model, calls `before`, presses
  // Save and calls `after`; returns the window.
  std::shared_ptr<ConfigWindow> save_with(const std::function<void()>& before,
                                          const std::function<void()>& after) {
    dialogs_.shown.clear();
    auto window = ConfigWindow::open(ctx_, parent_);
    std::string model;
    for (const auto& w : descendants(window->window())) {
      if (interp().call({"winfo", "class", w}) == "Entry") model = w;
    }
    interp().call({model, "insert", "end", "-new"});
    before();
    interp().call({find_widget(window->window(), "Button", tr("save_config")), "invoke"});
    after();
    return window;
  }

  void expect_failed_save(const ConfigWindow& window, const std::string& reason,
                          const std::string& name) {
    EXPECT_FALSE(window.closed()) << name;
    EXPECT_TRUE(interp().exists(window.window())) << name;
    ASSERT_EQ(dialogs_.shown.size(), 1u) << name;
    EXPECT_EQ(dialogs_.shown[0].kind, "error") << name;
    EXPECT_EQ(dialogs_.shown[0].title, tr("save_failed")) << name;
    const std::string& message = dialogs_.shown[0].message;
    EXPECT_TRUE(message.starts_with(tr("save_failed") + ":\n" +
                                    fill(tr("cannot_write_file"), "config.json") + ": "))
        << name << ": " << message;
    EXPECT_NE(message.find(reason), std::string::npos) << name << ": " << message;
    EXPECT_EQ(read_file("config.json"), kOldConfig) << name;
  }
};

TEST_F(SettingsSaveFaultTest, AFullDiskKeepsTheOldFile) {
  for (const FullDisk way : full_disk_ways()) {
    FillableFolder folder(way);
    write_file("config.json", kOldConfig);
    auto window = save_with([&] { folder.fill(); }, [&] { folder.drain(); });
    expect_failed_save(*window,
                       way == FullDisk::tmpfs ? "No space left on device" : "File too large",
                       name_of(way));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"}) << name_of(way);
    window->on_close();
  }
}

TEST_F(SettingsSaveFaultTest, AReadOnlyFileOrFolderIsLeftAsItWas) {
  struct Case {
    const char* name;
    fs::perms file;
    fs::perms folder;
  };
  const fs::perms read_only = fs::perms::owner_read;
  const fs::perms read_write = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms all = fs::perms::owner_all;
  const std::vector<Case> cases = {
      {"a read-only config.json", read_only, all},
      {"a read-only folder", read_write, read_only | fs::perms::owner_exec},
  };
  for (const Case& c : cases) {
    give_to_nobody(dir_.path(), all);
    write_file("config.json", kOldConfig);
    give_to_nobody("config.json", c.file);
    give_to_nobody(dir_.path(), c.folder);
    std::unique_ptr<ActingAsNobody> user;
    auto window =
        save_with([&] { user = std::make_unique<ActingAsNobody>(); }, [&] { user.reset(); });
    expect_failed_save(*window, "Permission denied", c.name);
    EXPECT_EQ(fs::status("config.json").permissions(), c.file) << c.name;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
    EXPECT_EQ(entries, 1) << c.name << ": a temporary file was left";
    window->on_close();
  }
}

// The result window's Save fails on a full disk: the error dialog, and an
// earlier report of the same name stays whole.
class ReportSaveFaultTest : public WindowTest {};

TEST_F(ReportSaveFaultTest, AReportThatDoesNotFitKeepsTheEarlierOne) {
  const std::string data_file = "BTC-USDT_15m_100条_20240101120000.csv";
  for (const FullDisk way : full_disk_ways()) {
    FillableFolder folder(way);
    const std::string report = report_file_name(data_file);
    write_file(report, "the earlier report");
    auto window = ResultWindow::open(ctx_, parent_, "", data_file);
    window->set_full_result("a new analysis");
    dialogs_.shown.clear();
    folder.fill();
    window->save_result();
    folder.drain();
    ASSERT_EQ(dialogs_.shown.size(), 1u) << name_of(way);
    EXPECT_EQ(dialogs_.shown[0].kind, "error");
    EXPECT_EQ(dialogs_.shown[0].title, tr("save_failed"));
    EXPECT_TRUE(dialogs_.shown[0].message.starts_with(tr("save_failed") + ":\n" +
                                                      fill(tr("cannot_write_file"), report) + ": "))
        << dialogs_.shown[0].message;
    EXPECT_TRUE(window->exists());
    EXPECT_EQ(read_file(report), "the earlier report") << name_of(way);
    EXPECT_EQ(folder.names(), std::vector<std::string>{report}) << name_of(way);
    window->on_close();
  }
}

// An unreadable "config.json" at start-up: the configuration error, and the
// file is left alone.
class StartupFaultTest : public ::testing::Test {
 protected:
  void TearDown() override { close_all_windows(); }
  ScopedWorkDir dir_;
  ScriptedDialogs dialogs_;
  App app_{interp(), dialogs_, nullptr};
};

TEST_F(StartupFaultTest, AnUnreadableConfigurationShowsTheConfigError) {
  give_to_nobody(dir_.path(), fs::perms::owner_all);
  write_file("config.json", kOldConfig);
  give_to_nobody("config.json", fs::perms::owner_write);
  StartupOutcome outcome = StartupOutcome::kRestart;
  {
    const ActingAsNobody user;
    const CapturedStdout console;
    outcome = app_.start_once();
  }
  EXPECT_EQ(outcome, StartupOutcome::kEnded);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "error");
  EXPECT_EQ(dialogs_.shown[0].title, tr("config_error"));
  EXPECT_EQ(dialogs_.shown[0].message, tr("config_error_msg"));
  EXPECT_EQ(read_file("config.json"), kOldConfig);
}

}  // namespace
}  // namespace kd::test
