// A soak of whole runs in one process: twenty overlapping runs with
// analysis, started from the main window of the real start-up against the
// local candle and chat services, while their windows are closed and
// languages are switched at random moments; then the program's own way out.
// Also the real binary, ended from its main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include "app/app.h"
#include "gui_support.h"
#include "local_services.h"
#include "shell/texts.h"
#include "support/captured_stdout.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tk/gui_thread.h"
#include "tk/shaping.h"
#include "windows/handed_over.h"
#include "windows/progress_window.h"
#include "windows/run_launcher.h"
#include "workflow/workers.h"

namespace kd::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int RUNS = 20;
// Each run asks for its own number of candles, which tells its CSV file and
// its result window apart from the others'.
constexpr int FIRST_LIMIT = 101;
constexpr unsigned DEFAULT_SEED = 20240611;
// The most language changes in the main window in one soak.
constexpr int MAIN_SWITCHES = 3;

// KLINEDESK_SOAK_SEED repeats or varies a soak; a fixed seed otherwise.
unsigned soak_seed() {
  const char* text = std::getenv("KLINEDESK_SOAK_SEED");
  if (text == nullptr || *text == '\0') return DEFAULT_SEED;
  return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

// Runs `work` here, on the GUI thread (Tcl is used only by the thread that
// made the interpreter), while a watchdog thread waits for it at most
// `limit`. A hang cannot be undone from here, so the watchdog ends the test
// process with a message rather than leaving it hanging.
void within(seconds limit, const char* what, const std::function<void()>& work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread watchdog([&] {
    if (finished.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "HUNG: %s did not return within %lld s\n", what,
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  });
  try {
    work();
  } catch (...) {
    done.set_value();
    watchdog.join();
    throw;
  }
  done.set_value();
  watchdog.join();
}

std::string config_json(const std::string& base_url) {
  return R"({"API_KEY": "sk-soak", "BASE_URL": ")" + base_url +
         R"(", "MODEL": "klinedesk-analyst", "WINDOW_POS_FILE": "positions.json"})";
}

std::vector<std::string> widgets_of_class(const std::string& root, const std::string& cls) {
  std::vector<std::string> out;
  if (!interp().exists(root)) return out;
  for (const auto& w : descendants(root)) {
    if (interp().call({"winfo", "class", w}) == cls) out.push_back(w);
  }
  return out;
}

std::vector<std::string> label_texts(const std::string& window) {
  std::vector<std::string> out;
  for (const auto& label : widgets_of_class(window, "Label")) out.push_back(cget(label, "-text"));
  return out;
}

// The failed state of a progress window: `operation_failed` (in whichever
// language the run reported it) at 0%.
bool shows_failure(const std::string& progress) {
  bool failed = false;
  bool at_zero = false;
  for (const auto& text : label_texts(progress)) {
    for (const Language& language : LANGUAGES) {
      failed = failed || text == tr_in(language.code, "operation_failed");
    }
    at_zero = at_zero || text == "0%";
  }
  return failed && at_zero;
}

std::string terminal_text(const std::string& result) {
  std::string terminal = find_widget(result, "Text");
  return terminal.empty() ? "" : interp().call({terminal, "get", "1.0", "end - 1 chars"});
}

// The last line an analysis writes: ">>> <analysis_complete> <<<".
bool shows_whole_answer(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.ends_with(" <<<");
}

std::vector<std::string> files_here() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(".")) out.push_back(e.path().filename().string());
  return out;
}

struct Run {
  int limit = 0;
  std::string progress;         // its progress window now
  bool closed_by_soak = false;  // its progress window was closed from outside the run
  bool failed = false;          // its window showed the failure when it went with the main window
  bool result_closed = false;   // the soak closed its result window
  // Its result window was rebuilt after the whole answer had arrived (the
  // rebuilt terminal then stays empty).
  bool rebuilt_after_answer = false;
};

enum class Action {
  wait,
  start,
  close_progress,
  close_result,
  language_progress,
  language_result,
  language_main
};

// Acts on the windows of one App from its event loop, as a user would.
class Soak {
 public:
  Soak(App& app, WorkerThreads& workers, unsigned seed)
      : app_(app), workers_(workers), random_(seed), seed_(seed) {}

  // Each returns true when its part is over; a failure gives the soak up.
  bool act() {
    return guarded([this] { return act_once(); });
  }
  bool wait_for_runs() {
    return guarded([this] { return all_runs_ended(); });
  }
  bool start_last_run() {
    return guarded([this] {
      if (!main_ready()) return false;
      last_run_ = start_run(FIRST_LIMIT + RUNS);
      phase_deadline_ = Clock::now() + seconds(60);
      return true;
    });
  }
  bool close_main_mid_stream() {
    return guarded([this] {
      std::string result = result_window_of(last_run_);
      std::string text = result.empty() ? "" : terminal_text(result);
      // The first line, then at least one streamed piece.
      std::size_t first_line = text.find("\n\n");
      bool streaming = first_line != std::string::npos && text.size() > first_line + 2;
      if (!streaming && Clock::now() < phase_deadline_) return false;
      if (!streaming) ADD_FAILURE() << "the last run's answer did not begin";
      close_by_title_bar(app_.main_window()->window());
      return true;
    });
  }

  std::string summary() const {
    return "soak seed " + std::to_string(seed_) + ": " + std::to_string(RUNS) + " runs, " +
           std::to_string(succeeded_) + " succeeded, " + std::to_string(failed_) +
           " failed with their window open, " + std::to_string(closed_) +
           " ended with their window closed; " + std::to_string(actions_) + " actions (" +
           std::to_string(main_switches_) + " language changes in the main window), up to " +
           std::to_string(most_at_once_) + " runs at once";
  }

 private:
  bool guarded(const std::function<bool()>& part) {
    if (given_up_) return true;
    try {
      return part();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the soak failed: " << e.what();
    }
    given_up_ = true;
    if (auto main = app_.main_window()) main->cancel();
    return true;
  }

  bool main_ready() {
    auto main = app_.main_window();
    return main && main->exists() &&
           !find_widget(main->window(), "Button", tr_in(main_language_, "confirm")).empty();
  }

  // The top-level windows on the main window: progress and result windows.
  std::vector<std::string> run_windows() {
    auto main = app_.main_window();
    return main ? widgets_of_class(main->window(), "Toplevel") : std::vector<std::string>{};
  }

  std::vector<std::string> result_windows() {
    std::vector<std::string> out;
    for (const auto& w : run_windows()) {
      bool progress = std::ranges::any_of(runs_, [&](const Run& r) { return r.progress == w; });
      if (!progress) out.push_back(w);
    }
    return out;
  }

  // The run whose CSV file the result window shows in its subtitle.
  Run* run_of_result(const std::string& result) {
    for (const auto& text : label_texts(result)) {
      for (Run& run : runs_) {
        if (text.find("_15m_" + std::to_string(run.limit)) != std::string::npos) return &run;
      }
    }
    return nullptr;
  }

  std::string result_window_of(std::size_t run) {
    for (const auto& w : result_windows()) {
      if (run_of_result(w) == &runs_[run]) return w;
    }
    return "";
  }

  // The one progress window among `after` that is not among `before`. A
  // result window of another run may open in the same turn: the GUI thread
  // serves the oldest pending hand-over, whichever run it comes from.
  static std::string new_window(const std::vector<std::string>& before,
                                const std::vector<std::string>& after) {
    std::vector<std::string> added;
    for (const auto& w : after) {
      if (std::ranges::find(before, w) == before.end() && is_progress_window(w)) {
        added.push_back(w);
      }
    }
    if (added.size() != 1) {
      std::string list;
      for (const auto& w : added) list += " " + w;
      throw std::runtime_error("expected one new progress window, found:" + list);
    }
    return added[0];
  }

  // Whether `window` is titled as a progress window, in any language.
  static bool is_progress_window(const std::string& window) {
    const std::string title = interp().call({"wm", "title", window});
    return std::ranges::any_of(LANGUAGES, [&](const Language& language) {
      return title == tr_in(language.code, "progress_title");
    });
  }

  // Types the count, chooses analysis and presses Confirm.
  std::size_t start_run(int limit) {
    const std::string& main = app_.main_window()->window();
    auto entries = widgets_of_class(main, "Entry");  // base currency, interval, count
    interp().call({entries.at(2), "delete", 0, "end"});
    interp().call({entries.at(2), "insert", 0, std::to_string(limit)});
    interp().call({find_widget(main, "Radiobutton", tr_in(main_language_, "yes")), "invoke"});
    auto before = run_windows();
    interp().call({find_widget(main, "Button", tr_in(main_language_, "confirm")), "invoke"});
    runs_.push_back({limit, new_window(before, run_windows())});
    return runs_.size() - 1;
  }

  void invoke_language(const std::string& window, int index) {
    interp().call({find_widget(window, "Menu"), "invoke", index});
  }

  bool act_once() {
    if (Clock::now() < next_action_) return false;
    next_action_ = Clock::now() + milliseconds(std::uniform_int_distribution(10, 250)(random_));
    most_at_once_ = std::max(most_at_once_, workers_.running());
    if (!main_ready()) return false;  // between two start-ups

    // Progress windows of runs still working: a failed run's window is
    // left alone, so that its failure stays to be seen (a rebuilt window
    // starts afresh).
    std::vector<std::size_t> working;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (interp().exists(runs_[i].progress) && !shows_failure(runs_[i].progress)) {
        working.push_back(i);
      }
    }
    std::vector<std::string> results = result_windows();
    std::vector<std::pair<Action, double>> choices = {{Action::wait, 2}};
    if (static_cast<int>(runs_.size()) < RUNS) choices.push_back({Action::start, 4});
    if (!working.empty()) choices.push_back({Action::close_progress, 1});
    if (!results.empty()) choices.push_back({Action::close_result, 1});
    if (!working.empty()) choices.push_back({Action::language_progress, 2});
    if (!results.empty()) choices.push_back({Action::language_result, 2});
    // A new start-up takes every run window with the old main window: now
    // and then, not so often that no run gets through.
    if (main_switches_ < MAIN_SWITCHES) choices.push_back({Action::language_main, 0.3});
    std::vector<double> weights;
    for (const auto& c : choices) weights.push_back(c.second);
    const Action action =
        choices[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random_)]
            .first;
    auto pick = [this](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    };
    const int language =
        std::uniform_int_distribution<int>(0, static_cast<int>(LANGUAGES.size()) - 1)(random_);
    if (action != Action::wait) ++actions_;

    switch (action) {
      case Action::wait:
        break;
      case Action::start:
        start_run(FIRST_LIMIT + static_cast<int>(runs_.size()));
        break;
      case Action::close_progress: {
        Run& run = runs_[working[pick(working.size())]];
        run.closed_by_soak = true;
        close_by_title_bar(run.progress);
        break;
      }
      case Action::close_result: {
        const std::string& result = results[pick(results.size())];
        if (Run* run = run_of_result(result)) run->result_closed = true;
        close_by_title_bar(result);
        break;
      }
      case Action::language_progress: {
        Run& run = runs_[working[pick(working.size())]];
        auto before = run_windows();
        invoke_language(run.progress, language);
        run.progress = new_window(before, run_windows());
        break;
      }
      case Action::language_result: {
        const std::string& result = results[pick(results.size())];
        Run* run = run_of_result(result);
        if (run == nullptr) throw std::runtime_error("a result window names no run's file");
        if (shows_whole_answer(terminal_text(result))) run->rebuilt_after_answer = true;
        invoke_language(result, language);
        break;
      }
      case Action::language_main:
        // The main window goes with every window on it: their runs end.
        for (Run& run : runs_) {
          if (!interp().exists(run.progress)) continue;
          if (shows_failure(run.progress)) {
            expect_explained_failure(run);
            run.failed = true;
          } else {
            run.closed_by_soak = true;
          }
        }
        main_language_ = std::string(LANGUAGES[language].code);
        ++main_switches_;
        invoke_language(app_.main_window()->window(), language);
        break;
    }
    if (static_cast<int>(runs_.size()) < RUNS) return false;
    // Some more disturbance for the runs started last.
    return ++actions_after_last_start_ >= 30;
  }

  // Both services work: a run fails only because the soak closed its result
  // window while the answer came in.
  void expect_explained_failure(const Run& run) {
    auto texts = label_texts(run.progress);
    // The failure is worded in the language current when it happened, and
    // shown as Tk draws it.
    bool closed = std::ranges::any_of(LANGUAGES, [&](const Language& language) {
      std::string text = tk::visual_text(
          fill(tr_in(language.code, "window_closed"), tr_in(language.code, "analyze_title")));
      return std::ranges::find(texts, text) != texts.end();
    });
    EXPECT_TRUE(run.result_closed && closed)
        << "run " << run.limit << " failed: " << testing::PrintToString(texts);
  }

  bool all_runs_ended() {
    if (phase_deadline_ == Clock::time_point{}) phase_deadline_ = Clock::now() + seconds(120);
    most_at_once_ = std::max(most_at_once_, workers_.running());
    if (workers_.running() > 0) {
      if (Clock::now() < phase_deadline_) return false;
      throw std::runtime_error(std::to_string(workers_.running()) +
                               " runs still work after two minutes");
    }
    settle_frames();  // the windows show their last reports within a frame
    check_outcomes();
    return true;
  }

  void check_outcomes() {
    auto files = files_here();
    for (const auto& name : files) {
      EXPECT_FALSE(name.ends_with(".part")) << "a temporary file was left: " << name;
    }
    auto csv_of = [&](const Run& run) -> std::string {
      for (const auto& name : files) {
        if (name.ends_with(".csv") &&
            name.find("_15m_" + std::to_string(run.limit)) != std::string::npos)
          return name;
      }
      return "";
    };
    for (const Run& run : runs_) {
      std::string csv = csv_of(run);
      if (!csv.empty()) {
        // Every file that exists is whole: a header and one row per candle.
        std::string bytes = read_file(csv);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), run.limit + 1) << csv;
      }
      if (run.failed) {
        ++failed_;
      } else if (interp().exists(run.progress)) {
        EXPECT_TRUE(shows_failure(run.progress))
            << "run " << run.limit << " ended with its window open but not failed: "
            << testing::PrintToString(label_texts(run.progress));
        expect_explained_failure(run);
        ++failed_;
      } else if (!run.closed_by_soak) {
        // Only the run itself closes its window, and only on success.
        EXPECT_FALSE(csv.empty()) << "run " << run.limit << " closed its window without a file";
        ++succeeded_;
      } else {
        ++closed_;
      }
    }
    for (const auto& result : result_windows()) {
      Run* run = run_of_result(result);
      ASSERT_NE(run, nullptr);
      bool succeeded = !interp().exists(run->progress) && !run->closed_by_soak && !run->failed;
      if (!succeeded) continue;
      // Every piece reached the window, rebuilt or not, up to the last line.
      std::string text = terminal_text(result);
      EXPECT_TRUE(shows_whole_answer(text) || (run->rebuilt_after_answer && text.empty()))
          << "run " << run->limit << " succeeded but its result window shows: " << text;
    }
    EXPECT_GT(succeeded_, 0);
    EXPECT_GE(most_at_once_, 2u) << "the runs never overlapped";
  }

  App& app_;
  WorkerThreads& workers_;
  std::mt19937 random_;
  unsigned seed_;
  std::string main_language_ = "zh";
  std::vector<Run> runs_;
  std::size_t last_run_ = 0;
  Clock::time_point next_action_{};
  Clock::time_point phase_deadline_{};
  bool given_up_ = false;
  int actions_ = 0;
  int actions_after_last_start_ = 0;
  int main_switches_ = 0;
  std::size_t most_at_once_ = 0;
  int succeeded_ = 0;
  int failed_ = 0;
  int closed_ = 0;
};

TEST(SoakRuns, OverlappingRunsSurviveClosedWindowsAndLanguageChangesAndTheProgramEndsCleanly) {
  const unsigned seed = soak_seed();
  std::cerr << "soak seed " << seed << " (KLINEDESK_SOAK_SEED sets another)\n";
  ScopedWorkDir dir;
  LocalServices services({.chat_pace = milliseconds(5), .chat_api_key = "", .log = nullptr});
  write_file("config.json", config_json(services.chat_base_url()));
  ScriptedDialogs dialogs;
  {
    // As run_app: the hand-over, the workers, the launcher, the start-ups.
    tk::GuiThread gui;
    WorkerThreads workers;
    RunLauncher launcher(gui, workers, services.run_services());
    App app(interp(), dialogs, launcher.starter());
    Soak driver(app, workers, seed);
    {
      CapturedStdout console;
      Steps steps({
          [&] { return driver.act(); },
          [&] { return driver.wait_for_runs(); },
          [&] { return driver.start_last_run(); },
          [&] { return driver.close_main_mid_stream(); },
      });
      app.run();
      EXPECT_TRUE(steps.finished());
      if (testing::Test::HasFailure()) std::cerr << console.text();
    }
    // The program's way out, with the last run still streaming.
    within(seconds(10), "end_runs after the main window was closed",
           [&] { end_runs(interp(), gui, workers); });
    EXPECT_EQ(workers.running(), 0u);
    for (const auto& shown : dialogs.shown) ADD_FAILURE() << "a dialog came up: " << shown.title;
    std::cerr << driver.summary() << "\n";
  }
  for (const auto& name : files_here()) EXPECT_FALSE(name.ends_with(".part")) << name;
  close_all_windows();
}

// A worker reports as fast as it can while the GUI thread rebuilds its
// progress window again and again (a change of language). Building a window
// makes the toolkit wait for the window manager to map it; the reports must
// wait for the event loop rather than run inside that wait against the
// half-built window.
class SoakHandOverTest : public WindowTest {};

TEST_F(SoakHandOverTest, ReportsWaitForTheEventLoopWhileTheirWindowIsRebuilt) {
  tk::GuiThread gui;
  auto window = ProgressWindow::open(ctx_, parent_);
  std::atomic<bool> done = false;
  std::vector<std::string> failures;  // written by the worker only, read after it ends
  std::thread worker([&] {
    HandedOverProgress progress(gui, window);
    for (int i = 0; i < 400 && failures.size() < 3; ++i) {
      try {
        progress.update("report " + std::to_string(i), "", i % 100);
      } catch (const std::exception& e) {
        failures.push_back(e.what());
      }
    }
    tk::GuiThread::finish_worker_thread();
    done = true;
  });
  for (int rebuild = 0; rebuild < 40 && !done; ++rebuild) {
    interp().call({find_widget(window->window(), "Menu"), "invoke", rebuild % 11});
    pump_until([] { return false; }, 5);
  }
  bool ended = pump_until([&] { return done.load(); }, 30000);
  if (!ended) gui.shutdown();
  worker.join();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Where the middle of the main window's Cancel button is, from the window's
// corner, measured on a main window built here by the same code on the same
// display.
std::pair<int, int> cancel_button_offset() {
  ScriptedDialogs dialogs;
  AppContext ctx{interp(), dialogs, nullptr};
  auto main = MainWindow::create(ctx, nullptr);
  main->fill(std::make_shared<const ConfigRecord>(
                 ConfigRecord::parse(config_json("http://127.0.0.1:9/v1"))),
             nullptr);
  const std::string& w = main->window();
  pump_until([&] { return interp().call({"winfo", "viewable", w}) == "1"; });
  settle();
  std::string cancel = find_widget(w, "Button", tr("cancel"));
  auto number = [](const std::string& widget, const char* what) {
    return std::stoi(interp().call({"winfo", what, widget}));
  };
  std::pair<int, int> offset{
      number(cancel, "rootx") - number(w, "rootx") + number(cancel, "width") / 2,
      number(cancel, "rooty") - number(w, "rooty") + number(cancel, "height") / 2};
  main->cancel();
  settle();
  return offset;
}

TEST(SoakProgram, CancelInTheMainWindowEndsTheProgramWithStatusZero) {
  const auto [dx, dy] = cancel_button_offset();
  TempDir work;
  write_file(work.path() / "config.json", config_json("http://127.0.0.1:9/v1"));
  ChildProcess program(KLINEDESK_BINARY, {},
                       {.working_dir = work.path(), .errors = ChildOptions::Errors::inherited});

  // The main window, found among the top-level windows by its title.
  std::string window;
  const std::string title = tr_in("zh", "input_title");
  for (auto deadline = Clock::now() + seconds(30); window.empty() && Clock::now() < deadline;) {
    for (const auto& id :
         lines_of(output_of("xdotool", {"search", "--onlyvisible", "--class", "Toplevel"}))) {
      if (output_of("xdotool", {"getwindowname", id}) == title) window = id;
    }
    if (window.empty()) std::this_thread::sleep_for(milliseconds(100));
  }
  std::optional<int> status;
  if (!window.empty()) {
    // Click Cancel; once more if the click came before the window took it.
    for (int click = 0; click < 5 && !status; ++click) {
      int x = -1;
      int y = -1;
      // xwininfo gives the window's own corner also when a window manager
      // has reparented it (xdotool's geometry then includes the frame twice).
      for (const auto& line : lines_of(output_of("xwininfo", {"-id", window}))) {
        auto at = line.find("Absolute upper-left ");
        if (at == std::string::npos) continue;
        int value = std::stoi(line.substr(line.find(':') + 1));
        (line[at + 20] == 'X' ? x : y) = value;
      }
      if (x < 0 || y < 0) break;  // the window is gone: the program ends
      output_of("xdotool", {"mousemove", "--sync", std::to_string(x + dx), std::to_string(y + dy),
                            "click", "1"});
      status = program.wait_for(seconds(3));
    }
  }
  if (!status) status = program.wait_for(seconds(10));
  ASSERT_FALSE(window.empty()) << "the main window did not appear";
  ASSERT_TRUE(status.has_value()) << "the program did not end after Cancel";
  EXPECT_EQ(*status, 0);
  // Cancel records no position.
  EXPECT_FALSE(fs::exists(work.path() / "window_positions.json"));
}

}  // namespace
}  // namespace kd::test
