// A live update of the chart, measured on files of 1,000 to 1,000,000
// one-minute candles made the way a run makes them (run it under a
// display, e.g. xvfb-run -a). Side by side in one run, on the same open
// chart:
// - forming: the newest candle's close changes (the service's forming
//   candle), the chart takes it and draws again (ChartWindow::take_newest()
//   and `update idletasks`): the GUI thread's whole share of an update;
// - append: a new candle is appended the same way;
// - zoom: one wheel step and its redraw, today's figure for a redraw;
// each at the widest view (every candle, merged into columns), with a
// quarter of the candles shown at the newest end, and with a quarter shown
// well before it (`older`: the newest candle is not in view, so only the
// values line, the legend and the last price change); the view is put
// back after each zoom step, outside the time taken; wall time and CPU
// time of the GUI thread (the wall time also holds the waits for the X
// server). Medians of 20 steps, the worst beside them.
//
// The chart shows its default studies (the averages of 20 and 50), or,
// with `every`, every overlay and pane; a live update works out every
// study's lines again from the first changed candle either way.
//
// Usage: bench_chart_live [LARGEST [every]]  (1,000,000 unless given)
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "candle_files.h"
#include "chart/chart_choices.h"
#include "shell/config_file.h"
#include "shell/files.h"
#include "windows/chart_window.h"

namespace {

using namespace bench;

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
  std::vector<double> wall, cpu;
};

void print(const char* what, const Timing& t) {
  std::printf("  %s%7.2f (%6.2f) %6.2f", what, median(t.wall),
              *std::max_element(t.wall.begin(), t.wall.end()), median(t.cpu));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest = argc > 1 ? std::stoul(argv[1]) : 1000000;
  kd::tk::Interp tk;
  NoDialogs dialogs;
  kd::AppContext ctx{tk, dialogs, nullptr};
  const auto folder =
      std::filesystem::temp_directory_path() / ("kd_bench_live_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The charts read their choices from the working folder's config.json.
  std::filesystem::current_path(folder);
  if (argc > 2 && std::string(argv[2]) == "every") {
    kd::chart::ChartChoices choices;
    for (const kd::chart::Study study : kd::chart::ALL_STUDIES) choices.set(study, true);
    kd::write_file_atomically(kd::CONFIG_FILE, "{}", 0600);
    kd::chart::save_chart_choices(choices);
  }
  std::printf(
      " candles  view     forming ms (worst)  CPU   append ms (worst)  CPU     zoom ms (worst)  "
      "CPU\n");
  for (std::size_t n = 1000; n <= largest; n *= 10) {
    const std::string file = (folder / ("BTC-USDT_1m_" + std::to_string(n) + ".csv")).string();
    kd::tools::write_candle_file(file, n, "1m");
    auto chart = kd::ChartWindow::open(ctx, file);
    tk.wait_until([&] { return !chart->reading(); });
    // As when following starts (the file's name names no instrument, so
    // nothing is asked of a service): room for the candles to come.
    chart->set_following(true);
    tk.call({"update"});
    for (const std::string view : {"widest", "quarter", "older"}) {
      if (view == "quarter") {
        for (int i = 0; i < 6; ++i) chart->zoom_middle(1);  // 0.8^6: about a quarter
        chart->pan_views(10);                               // at the newest end
        tk.call({"update"});
      } else if (view == "older") {
        chart->pan_views(-2);  // two views back from the newest end
        tk.call({"update"});
      }
      // Where the view stood before a zoom step moved it.
      const auto put_back = [&] {
        if (view == "widest") chart->home();
        if (view == "quarter") chart->end();
        tk.call({"update"});
      };
      Timing forming, append, zoom;
      auto step = [&](Timing& timing, const auto& action) {
        const auto start = Clock::now();
        const double cpu = thread_cpu_ms();
        action();
        tk.update_idletasks();
        timing.cpu.push_back(thread_cpu_ms() - cpu);
        timing.wall.push_back(ms_since(start));
        tk.call({"update"});
      };
      for (int i = 0; i < 20; ++i) {
        kd::NewestCandles newest;
        kd::market::Candle last = chart->candles().back();
        last.close += (i % 2 == 0 ? 1 : -1) * 0.5;
        last.high = std::max(last.high, last.close);
        last.low = std::min(last.low, last.close);
        newest.candles = {last};
        step(forming, [&] { chart->take_newest(newest); });
        kd::market::Candle next = chart->candles().back();
        next.time += 60;
        newest.candles = {next};
        step(append, [&] { chart->take_newest(newest); });
        step(zoom, [&] {
          tk.call({"event", "generate", chart->canvas(), i % 2 == 0 ? "<Button-4>" : "<Button-5>",
                   "-x", 500, "-y", 200});
        });
        put_back();
      }
      std::printf("%8zu  %-7s", n, view.c_str());
      print("", forming);
      print("", append);
      print("", zoom);
      std::printf("\n");
      std::fflush(stdout);
    }
    chart->on_close();
    tk.call({"update"});
    std::filesystem::remove(file);
  }
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return 0;
}
