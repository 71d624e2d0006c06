// Faults seen through the real windows: runs against services that fail
// (the progress window ends at 0 % with the failure and its message; an
// analysis also ends in the result window's red line), a disk that is full
// under a run, the settings window's Save and the result window's Save, files
// that the user may not write or read, and the start-up's reading of an
// unreadable "config.json". Every case must leave the program working and
// every earlier file whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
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
#include "support/recording_views.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "windows/config_window.h"
#include "windows/result_window.h"
#include "windows/run_launcher.h"
#include "workflow/candle_file_name.h"
#include "workflow/result_report.h"

namespace kd::test {
namespace {

using test::candle_reply;

namespace fs = std::filesystem;
using test::Handler;
using test::replies;
using test::streams;

constexpr std::size_t MB = std::size_t{1} << 20;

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
  settle_frames();  // the window shows its last report within a frame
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
    const CapturedStdout console;
    start(services, base_url, analyze, /*new_main=*/true);
    return finish();
  }

  // Starts one run the way Confirm does, on the main window of the last
  // run unless `new_main`, and returns at once.
  void start(const RunServices& services, const std::string& base_url, bool analyze,
             bool new_main = true) {
    if (new_main || !main_) {
      if (main_) main_->cancel();
      main_ = MainWindow::create(ctx_, nullptr);
    }
    const auto config = std::make_shared<const ConfigRecord>(
        ConfigRecord{{"API_KEY", "sk-test"}, {"BASE_URL", base_url}, {"MODEL", "m"}});
    RunLauncher launcher(gui_, workers_, services);
    launcher.on_confirm(*main_, {"BTC", "USDT", "15m", "100", analyze}, config);
  }

  // Serves the GUI thread until every run has ended; returns the progress
  // window left open, if any.
  std::string finish() {
    if (!pump_until([&] { return workers_.running() == 0; }, 20000)) {
      ADD_FAILURE() << "the run hangs";
      return "";
    }
    workers_.join_all();
    settle_frames();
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
      {"falls silent", [](Gate& gate) { return waits_for(gate); },
       fill(tr("nothing_arrived"), "0.3")},
      {"hangs up in the middle of the body", [&](Gate&) { return hangs_up_after(good_start); },
       fill(tr("request_failed"), "")},
      {"an HTML page",
       [](Gate&) { return replies("<html><body>Service busy</body></html>", "text/html"); },
       tr("reply_not_json")},
      {"a reply cut inside a text of 30 MB",
       [](Gate&) {
         return streams(R"({"data": [["1704067200000", ")", std::string(64 * 1024, 'a'), 30 * MB,
                        "application/json");
       },
       "missing closing quote"},
      // Candle rows without end: the reply is read as it arrives, and the
      // cap ends it.
      {"a body that never ends",
       [](Gate&) {
         std::string rows;
         while (rows.size() < 64 * 1024) {
           rows += R"(["1704067200000", "1", "2", "3", "4", "5", "6", "7"], )";
         }
         return streams(R"({"data": [)", rows, 256 * MB, "application/json");
       },
       fill(tr("reply_larger_than"), "8"), 8 * MB},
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
      {"falls silent", [](Gate& gate) { return waits_for(gate); },
       fill(tr("nothing_arrived"), "0.3")},
      {"hangs up after the first piece", [](Gate&) { return hangs_up_after(piece_event("Up")); },
       fill(tr("request_failed"), "")},
      {"binary garbage",
       [](Gate&) {
         return replies(std::string("\x00\xff\xfe garbage \x7f", 13), "application/octet-stream");
       },
       tr("chat_no_answer")},
      {"an error event",
       [](Gate&) {
         return replies(
             piece_event("Up") + "event: error\ndata: {\"error\":{\"message\":\"Overloaded\"}}\n\n",
             "text/event-stream");
       },
       "Overloaded"},
      {"a line that never ends",
       [](Gate&) {
         return streams("data: {", std::string(64 * 1024, 'a'), 64 * MB, "text/event-stream");
       },
       tr("chat_event_too_long")},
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

constexpr const char* OLD_CONFIG =
    R"({"API_KEY": "sk-old", "BASE_URL": "https://h", "MODEL": "m", "WINDOW_POS_FILE": "p.json"})";

// Closing the main window ends every run at once, whatever its service is
// doing: the windows go, the workers end and no temporary file is left.
TEST_F(RunFaultTest, ClosingTheMainWindowEndsEveryRunAtOnce) {
  for (const StallCase& c : stall_cases()) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::atomic<bool> reached = false;
    const StalledServices stalled(certificates_, c, gate, reached);
    const GateOpener release(gate);
    // The clients' own time-outs are far longer than the test's patience.
    RunServices with{{stalled.candles->origin(), certificates_.ca_cert.string()}, {}};
    const auto config = std::make_shared<const ConfigRecord>(ConfigRecord{
        {"API_KEY", "sk-test"}, {"BASE_URL", stalled.chat->origin() + "/v1"}, {"MODEL", "m"}});
    {
      // As run_app: its own hand-over and workers, ended by end_runs.
      tk::GuiThread gui;
      WorkerThreads workers;
      RunLauncher launcher(gui, workers, with);
      auto main = MainWindow::create(ctx_, nullptr);
      const CapturedStdout console;
      launcher.on_confirm(*main, {"BTC", "USDT", "15m", "100", true}, config);
      ASSERT_TRUE(pump_until([&] { return reached.load(); }, 10000)) << "no request arrived";
      pump_until([] { return false; }, 300);  // the client is now in its wait
      interp().call({"destroy", main->window()});
      const auto started = std::chrono::steady_clock::now();
      end_runs(interp(), gui, workers);
      // A generous bound: only a stop ends the run this soon (the services
      // stall for 30 s, a Retry-After asks for 60 s).
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
      EXPECT_EQ(workers.running(), 0u);
      EXPECT_TRUE(find_toplevel(tr("progress_title")).empty());
      EXPECT_TRUE(find_toplevel(tr("analyze_title")).empty());
    }
    for (const std::string& name : csv_files()) {
      EXPECT_FALSE(name.find(".part") != std::string::npos) << name;
    }
  }
}

// Closing the result window while the answer streams stops the stream at
// once; the run ends in the failed state with the progress window open.
TEST_F(RunFaultTest, ClosingTheResultWindowStopsItsStream) {
  HttpsTestServer candles(certificates_, replies(candle_reply(25), "application/json"));
  Gate gate;
  std::atomic<bool> reached = false;
  HttpTestServer chat(stalls(Stall::keep_alive_only, gate, reached, ""));
  const GateOpener release(gate);
  RunServices with{{candles.origin(), certificates_.ca_cert.string()}, {}};
  const auto config = std::make_shared<const ConfigRecord>(
      ConfigRecord{{"API_KEY", "sk-test"}, {"BASE_URL", chat.origin() + "/v1"}, {"MODEL", "m"}});
  main_ = MainWindow::create(ctx_, nullptr);
  RunLauncher launcher(gui_, workers_, with);
  const CapturedStdout console;
  launcher.on_confirm(*main_, {"BTC", "USDT", "15m", "100", true}, config);
  ASSERT_TRUE(pump_until([&] { return reached.load(); }, 10000)) << "no request arrived";
  pump_until([] { return false; }, 300);
  const std::string result = find_toplevel(tr("analyze_title"));
  ASSERT_FALSE(result.empty());
  // The window manager's close action.
  interp().call({interp().call({"wm", "protocol", result, "WM_DELETE_WINDOW"})});
  ASSERT_TRUE(pump_until([&] { return workers_.running() == 0; }, 10000)) << "the run goes on";
  workers_.join_all();
  settle();
  expect_failed_progress(find_toplevel(tr("progress_title")),
                         fill(tr("window_closed"), tr("analyze_title")), "result window closed");
}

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
    EXPECT_EQ(read_file("config.json"), OLD_CONFIG) << name;
  }
};

TEST_F(SettingsSaveFaultTest, AFullDiskKeepsTheOldFile) {
  for (const FullDisk way : full_disk_ways()) {
    FillableFolder folder(way);
    write_file("config.json", OLD_CONFIG);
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
    write_file("config.json", OLD_CONFIG);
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
    auto window = ResultWindow::open(ctx_, parent_, data_file);
    window->piece("a new analysis");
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
  write_file("config.json", OLD_CONFIG);
  give_to_nobody("config.json", fs::perms::owner_write);
  StartupOutcome outcome = StartupOutcome::restart;
  {
    const ActingAsNobody user;
    const CapturedStdout console;
    outcome = app_.start_once();
  }
  EXPECT_EQ(outcome, StartupOutcome::ended);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "error");
  EXPECT_EQ(dialogs_.shown[0].title, tr("config_error"));
  EXPECT_EQ(dialogs_.shown[0].message, tr("config_error_msg"));
  EXPECT_EQ(read_file("config.json"), OLD_CONFIG);
}

// The text of `terminal` (without the final line break Tk adds) and the
// text under each of its tags, to compare what two terminals show.
struct TerminalContent {
  std::string text;
  std::vector<std::string> tagged;  // "system", "data", "warning", "alert"

  bool operator==(const TerminalContent&) const = default;
};

TerminalContent terminal_content(const std::string& terminal) {
  TerminalContent content{interp().call({terminal, "get", "1.0", "end - 1 chars"}), {}};
  for (const char* tag : {"system", "data", "warning", "alert"}) {
    std::istringstream ranges(interp().call({terminal, "tag", "ranges", tag}));
    std::string text;
    for (std::string from, to; ranges >> from >> to;) {
      text += interp().call({terminal, "get", from, to}) + "|";
    }
    content.tagged.push_back(text);
  }
  return content;
}

// The subtitle of a result window: the data file and the time it was opened.
std::string subtitle_of(const std::string& window) {
  for (const auto& text : label_texts(window)) {
    if (text.find(" | ") != std::string::npos) return text;
  }
  return "";
}

// A chat service that sends `first` pieces, waits at `gate`, then sends
// `rest` and a stop with [DONE].
Handler paced_answer(std::vector<std::string> first, std::vector<std::string> rest, Gate& gate) {
  return [first, rest, &gate](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "text/event-stream", [first, rest, &gate](std::size_t offset, httplib::DataSink& sink) {
          std::string out;
          if (offset == 0) {
            for (const auto& piece : first) out += piece_event(piece);
          } else {
            gate.wait(std::chrono::seconds(20));
            for (const auto& piece : rest) out += piece_event(piece);
            out += R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                   "\n\ndata: [DONE]\n\n";
          }
          sink.write(out.data(), out.size());
          if (offset != 0) sink.done();
          return true;
        });
  };
}

// Runs whose answer is read while it streams, cut short or saved midway.
class AnswerFaultTest : public RunFaultTest {
 protected:
  void TearDown() override {
    gate_.open();
    RunFaultTest::TearDown();
  }

  std::string result_window() const { return find_toplevel(tr("analyze_title")); }
  std::string terminal() const {
    const std::string result = result_window();
    return result.empty() ? "" : find_widget(result, "Text");
  }
  // Serves the GUI thread until the terminal shows `text`.
  bool wait_for_text(const std::string& text) {
    return pump_until([&] {
      const std::string t = terminal();
      return !t.empty() && interp().call({t, "get", "1.0", "end"}).find(text) != std::string::npos;
    });
  }
  // Presses Save and returns the report's bytes (empty when no report was
  // written).
  std::string save() {
    dialogs_.shown.clear();
    interp().call({find_widget(result_window(), "Button", tr("save_data")), "invoke"});
    if (dialogs_.shown.size() != 1 || dialogs_.shown[0].kind != "info") {
      ADD_FAILURE() << "no success dialog";
      return "";
    }
    const std::string& message = dialogs_.shown[0].message;
    return read_file(message.substr(message.find(":\n") + 2));
  }
  // The report's body: what lies between its header and its closing lines.
  static std::string body_of(const std::string& report) {
    const std::string rule(40, '=');
    const std::size_t start = report.find(rule + "\n\n");
    const std::size_t end = report.rfind("\n\n" + rule + "\n");
    if (start == std::string::npos || end == std::string::npos || end < start) return "<no body>";
    return report.substr(start + rule.size() + 2, end - start - rule.size() - 2);
  }

  Gate gate_;
  HttpsTestServer candles_{certificates_, replies(candle_reply(25), "application/json")};
};

TEST_F(AnswerFaultTest, SaveWritesTheAnswerSoFarAndAfterAFailureItsRedLine) {
  {
    HttpTestServer chat(paced_answer({"Up ", "风险 high ", "!!! drop"}, {" then", " flat"}, gate_));
    start(services(candles_.origin()), chat.origin() + "/v1", true);
    ASSERT_TRUE(wait_for_text("!!! drop"));
    const std::string early = save();
    EXPECT_EQ(body_of(early), "Up 风险 high !!! drop") << "a save while the answer streams";
    EXPECT_TRUE(early.ends_with("\n" + tr("report_incomplete") + "\n")) << early;
    gate_.open();
    EXPECT_EQ(finish(), "");
    const std::string report = save();
    EXPECT_EQ(body_of(report), "Up 风险 high !!! drop then flat");
    EXPECT_TRUE(report.ends_with("Up 风险 high !!! drop then flat\n\n" + std::string(40, '=') +
                                 "\n" + tr("data_receive_complete") + "\n"))
        << report;
  }
  {
    HttpTestServer chat(
        replies(piece_event("Up ") + piece_event("and ") + piece_event("down") +
                    "event: error\ndata: {\"error\":{\"message\":\"Overloaded\"}}\n\n",
                "text/event-stream"));
    const std::string progress = run(services(candles_.origin()), chat.origin() + "/v1", true);
    expect_failed_progress(progress, "Overloaded", "an error event after three pieces");
    const std::string failed = save();
    EXPECT_EQ(body_of(failed),
              "Up and down\n!!! " + fill(tr("analysis_error"), "Overloaded") + " !!!\n");
    EXPECT_TRUE(failed.ends_with("\n" + tr("report_incomplete") + "\n")) << failed;
  }
}

TEST_F(AnswerFaultTest, ALanguageChangeKeepsTheAnswerOnScreenAndTheStreamGoesOn) {
  HttpTestServer chat(paced_answer({"Up ", "警告 risk ", "重大"}, {" then", " flat"}, gate_));
  // The stream stays silent for the second the test waits below.
  RunServices patient = services(candles_.origin());
  patient.chat.silence_timeout_ms = 10000;
  start(patient, chat.origin() + "/v1", true);
  ASSERT_TRUE(wait_for_text("重大"));
  const TerminalContent before = terminal_content(terminal());
  const std::string subtitle = subtitle_of(result_window());
  // A rebuilt subtitle would show a later second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  interp().call({find_widget(result_window(), "Menu"), "invoke", 1});  // English
  ASSERT_EQ(CURRENT_LANG.get(), "en");
  ASSERT_FALSE(terminal().empty());
  EXPECT_TRUE(terminal_content(terminal()) == before) << terminal_content(terminal()).text;
  const std::string rebuilt_subtitle = subtitle_of(result_window());
  EXPECT_EQ(rebuilt_subtitle.substr(rebuilt_subtitle.find(" | ")),
            subtitle.substr(subtitle.find(" | ")));

  gate_.open();
  EXPECT_EQ(finish(), "");
  const TerminalContent done = terminal_content(terminal());
  EXPECT_TRUE(done.text.starts_with(before.text + " then flat\n>>> ")) << done.text;
  EXPECT_EQ(cget(terminal(), "-state"), "disabled");
  // After the stream, too: the same text, colours and read-only state.
  interp().call({find_widget(result_window(), "Menu"), "invoke", 0});
  EXPECT_TRUE(terminal_content(terminal()) == done) << terminal_content(terminal()).text;
  EXPECT_EQ(cget(terminal(), "-state"), "disabled");
}

TEST_F(AnswerFaultTest, CutOrEmptyAnswersAreNotReportedAsComplete) {
  const std::string stop = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                           "\n\n";
  const auto finish_with = [](const std::string& reason) {
    return R"(data: {"choices":[{"delta":{},"finish_reason":")" + reason + "\"}]}\n\n";
  };
  struct Case {
    const char* name;
    std::string stream;
    std::string shown;    // the answer on screen
    std::string failure;  // "" when the run succeeds
    std::string warning;  // the warning line after the answer, if any
  };
  const std::vector<Case> cases = {
      {"the connection closes without [DONE] or a finish_reason",
       piece_event("Up ") + piece_event("and"), "Up and", tr("answer_incomplete"), ""},
      {"cut at the token limit", piece_event("Up ") + piece_event("and") + finish_with("length"),
       "Up and", "", tr("answer_cut_length")},
      {"cut by the content filter",
       piece_event("Up") + finish_with("content_filter") + "data: [DONE]\n\n", "Up", "",
       tr("answer_cut_filter")},
      {"reasoning only",
       R"(data: {"choices":[{"delta":{"reasoning_content":"Hmm"},"finish_reason":"length"}]})"
       "\n\ndata: [DONE]\n\n",
       "", tr("no_answer_reasoning"), ""},
      {"[DONE] alone", "data: [DONE]\n\n", "", tr("no_answer_text"), ""},
      {"content as text parts",
       R"(data: {"choices":[{"delta":{"content":[{"type":"text","text":"Up"}]}}]})"
       "\n\n" +
           stop,
       "Up", "", ""},
      {"a character cut across events and a lone surrogate",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\xF0\x9F\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\x93\x88"
       "b\\ud83d\"}}]}\n\n" +
           stop,
       "a\uFFFD\uFFFD\uFFFDb\uFFFD", "", ""},
  };
  for (const Case& c : cases) {
    HttpTestServer chat(replies(c.stream, "text/event-stream"));
    const std::string progress = run(services(candles_.origin()), chat.origin() + "/v1", true);
    const std::string text = interp().call({terminal(), "get", "1.0", "end"});
    EXPECT_NE(text.find(tr("analysis_start") + "\n\n" + c.shown), std::string::npos)
        << c.name << ": " << text;
    const TerminalContent content = terminal_content(terminal());
    if (c.failure.empty()) {
      EXPECT_EQ(progress, "") << c.name << ": the run did not succeed";
      EXPECT_EQ(content.tagged[3], "") << c.name;
    } else {
      expect_failed_progress(progress, c.failure, c.name);
      EXPECT_NE(content.tagged[3].find(fill(tr("analysis_error"), c.failure)), std::string::npos)
          << c.name << ": " << content.tagged[3];
    }
    EXPECT_EQ(content.tagged[2], c.warning.empty() ? "" : "\n" + c.warning + "\n|") << c.name;
    if (!c.warning.empty()) {
      EXPECT_EQ(body_of(save()), c.shown + "\n" + c.warning + "\n") << c.name;
    }
    for (const auto& name : csv_files()) fs::remove(name);
  }
}

TEST_F(AnswerFaultTest, RunsInTheSameSecondNeverReplaceEachOthersFiles) {
  HttpTestServer chat(replies(piece_event("fine") + "data: [DONE]\n\n", "text/event-stream"));
  // Every name the runs could want in the next seconds is taken already.
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 10; ++t) {
    write_file(candle_file_name({"BTC", "USDT", "15m", "100", true}, t), "earlier");
  }
  std::string progress;
  std::string out;
  {
    const CapturedStdout console;
    start(services(candles_.origin()), chat.origin() + "/v1", true);
    start(services(candles_.origin()), chat.origin() + "/v1", true, /*new_main=*/false);
    progress = finish();
    out = console.text();
  }
  EXPECT_EQ(progress, "") << "a run failed";
  std::vector<std::string> written;
  for (const auto& name : csv_files()) {
    if (read_file(name) == "earlier") continue;
    written.push_back(name);
    EXPECT_NE(name.find(".csv"), std::string::npos) << name;
    EXPECT_TRUE(name.ends_with("_2.csv") || name.ends_with("_3.csv")) << name;
    EXPECT_NE(out.find(": " + name + " ["), std::string::npos)
        << name << " is not named on the console";
  }
  EXPECT_EQ(written.size(), 2u) << "one run replaced the other's file";
  EXPECT_EQ(csv_files().size(), 12u);
  // Each result window names the file its run wrote.
  std::vector<std::string> named;
  for (const auto& window : descendants(main_->window())) {
    if (interp().call({"winfo", "class", window}) != "Toplevel") continue;
    const std::string subtitle = subtitle_of(window);
    for (const auto& name : written) {
      if (subtitle.find(": " + name + " | ") != std::string::npos) named.push_back(name);
    }
  }
  std::sort(named.begin(), named.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(named, written);
}

TEST_F(AnswerFaultTest, CredentialsInTheBaseUrlShowNowhere) {
  const std::string base_url =
      "http://user:hunter2@127.0.0.1:" + std::to_string(closed_loopback_port()) + "/v1";
  std::string progress;
  std::string out;
  {
    const CapturedStdout console;
    start(services(candles_.origin()), base_url, true);
    progress = finish();
    out = console.text();
  }
  expect_failed_progress(progress, "http://***@127.0.0.1:", "credentials in the base URL");
  for (const auto& window : {progress, result_window()}) {
    for (const auto& text : label_texts(window)) {
      EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(interp().call({terminal(), "get", "1.0", "end"}).find("hunter2"), std::string::npos);
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  EXPECT_NE(out.find("http://***@127.0.0.1:"), std::string::npos) << out;
}

TEST_F(StartupFaultTest, AConfigurationThatIsAFifoShowsTheConfigErrorWithoutWaiting) {
  ASSERT_EQ(::mkfifo("config.json", 0600), 0);
  StartupOutcome outcome = StartupOutcome::restart;
  {
    const CapturedStdout console;
    outcome = app_.start_once();
  }
  EXPECT_EQ(outcome, StartupOutcome::ended);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "error");
  EXPECT_EQ(dialogs_.shown[0].title, tr("config_error"));
  EXPECT_TRUE(fs::is_fifo("config.json"));
}

TEST_F(StartupFaultTest, APositionFileThatIsTheConfigurationIsNotUsed) {
  for (const std::string pos_file : {"config.json", "./config.json", "link.json"}) {
    const std::string config = R"({"API_KEY": "sk-secret", "BASE_URL": "https://h", "MODEL": "m",)"
                               R"( "WINDOW_POS_FILE": ")" +
                               pos_file + R"("})";
    write_file("config.json", config);
    fs::remove("link.json");
    fs::create_symlink("config.json", "link.json");
    App app{interp(), dialogs_, nullptr};
    std::string out;
    for (int start = 0; start < 2; ++start) {
      Steps steps({[&] {
        auto main = app.main_window();
        if (!main || !main->exists() ||
            find_widget(main->window(), "Button", tr("confirm")).empty()) {
          return false;
        }
        main->on_close();  // records the main window's position
        return true;
      }});
      const CapturedStdout console;
      app.start_once();
      out += console.text();
    }
    EXPECT_EQ(read_file("config.json"), config) << pos_file;
    EXPECT_NE(read_file("window_positions.json").find("main_window"), std::string::npos);
    const std::string line =
        "\n⚠ " + fill(tr("position_file_is_config"), "window_positions.json") + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << pos_file << ": " << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << pos_file << ": said more than once";
    fs::remove("window_positions.json");
  }
}

}  // namespace
}  // namespace kd::test
