// The chart window, measured on files of 1,000, 10,000 and 100,000 one-minute
// candles made the way a run makes them (run it under a display, e.g.
// xvfb-run -a):
// - open: from the request to open the chart until it is completely drawn
//   with every overlay and indicator pane shown (the file read and parsed
//   and the indicators worked out on the reading thread, the window mapped
//   and the canvas drawn), against its floor: reading and parsing the same
//   file (market::read_candle_file) alone, measured in the same round; and
//   the file prepared for the chart (chart::load_chart_data: mended, the
//   indicators, the interval) alone beside it;
// - open stall: the GUI thread's worst stall while the charts open (the
//   file is read on a thread of its own, so it is the window's own work);
// - zoom: one wheel step (a real <Button-4> event) and its redraw, at the
//   widest view, where every candle is merged into a column;
// - pan: one drag step of 10 pixels (a real <B1-Motion>) and its redraw,
//   with a quarter of the candles shown;
// - the GUI thread's worst stall over all of it (lateness of a 5 ms timer;
//   the event loop runs between the steps, as it would between a user's
//   gestures);
// - the memory that an open chart holds (heap in use with the window open,
//   less before it was opened) against the file's size;
// - the drawing calls alone (the canvas items created, before Tk displays
//   them), in CPU time of the GUI thread, to tell the program's share of a
//   redraw from Tk's display and from other processes' use of the CPU.
// A chart of a small file is opened and closed first, so that Tk's fonts
// and the like are not counted in the first size.
// Each figure is the median of several repetitions, the worst beside it.
// Then, at 100,000 candles, the first drawing with the averages of 20 and 50
// closes and the RSI pane against matplotlib drawing the same candles,
// volume, averages and RSI pane into a PNG of the window's size
// (matplotlib_peer.py, Debian's python3-matplotlib), alternately, five
// times each.
//
// Usage: bench_chart_window [LARGEST]  (the largest file in candles,
// 1,000,000 unless given)
#include <malloc.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "candle_files.h"
#include "chart/chart_choices.h"
#include "chart/chart_data.h"
#include "market/candle_file.h"
#include "shell/files.h"
#include "shell/texts.h"
#include "windows/chart_window.h"

namespace {

using namespace bench;

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes of heap in use: small blocks and blocks of their own mapping.
double heap_in_use_mb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double worst(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

struct Figures {
  std::vector<double> open_ms, floor_ms, prepare_ms, ratio, zoom_ms, pan_ms, draw_ms;
  double open_stall_ms = 0;
  double stall_ms = 0;
  double file_mb = 0;
  double held_mb = 0;
  std::size_t columns = 0;
  std::size_t items = 0;
};

Figures measure(kd::tk::Interp& tk, kd::AppContext& ctx, const std::string& file) {
  Figures f;
  f.file_mb = std::filesystem::file_size(file) / 1e6;
  StallProbe probe(tk, ".");

  // Opening: the first one also gives the memory it holds.
  for (int round = 0; round < 5; ++round) {
    // The floor first and the window after it, then the other way round, so
    // that neither has the file's pages warmer than the other.
    const auto floor = [&] {
      auto start = Clock::now();
      kd::market::Precision precision;
      const std::vector<kd::market::Candle> candles =
          kd::market::read_candle_file(file, &precision);
      f.floor_ms.push_back(ms_since(start));
      start = Clock::now();
      const kd::chart::ChartData data = kd::chart::load_chart_data(file);
      f.prepare_ms.push_back(ms_since(start));
    };
    // The floor blocks the GUI thread: the probe watches the opening alone.
    if (round % 2 == 0) floor();
    const double before_mb = heap_in_use_mb();
    probe.start();
    const auto start = Clock::now();
    auto chart = kd::ChartWindow::open(ctx, file);
    tk.wait_until([&] { return !chart->reading(); });
    tk.call({"update"});
    f.open_ms.push_back(ms_since(start));
    probe.stop();
    f.open_stall_ms = std::max(f.open_stall_ms, probe.worst_ms);
    if (round % 2 == 1) floor();
    f.ratio.push_back(f.open_ms.back() / f.floor_ms.back());
    if (round == 0) {
      f.held_mb = heap_in_use_mb() - before_mb;
    }
    tk.call({"update"});
    if (round < 4) chart->on_close();
    if (round < 4) continue;
    probe.start();

    const std::string canvas = chart->canvas();
    auto event = [&](const char* name, int x) {
      tk.call({"event", "generate", canvas, name, "-x", x, "-y", 200});
    };
    for (int i = 0; i < 20; ++i) {
      auto t = Clock::now();
      event(i % 2 == 0 ? "<Button-4>" : "<Button-5>", 500);
      tk.update_idletasks();
      f.zoom_ms.push_back(ms_since(t));
      tk.call({"update"});
    }
    chart->home();
    tk.call({"update"});
    // The drawing calls alone (creating the canvas items), without the
    // event and without Tk's display of the items, in CPU time of this
    // thread: other processes on the machine do not count.
    for (int i = 0; i < 20; ++i) {
      const double t = thread_cpu_ms();
      chart->redraw();
      f.draw_ms.push_back(thread_cpu_ms() - t);
      tk.call({"update"});
    }
    f.columns = chart->drawn_columns();
    const std::string all = tk.call({canvas, "find", "all"});
    f.items = static_cast<std::size_t>(std::count(all.begin(), all.end(), ' ')) + 1;
    for (int i = 0; i < 6; ++i) event("<Button-4>", 500);  // 0.8^6: about a quarter
    event("<ButtonPress-1>", 600);
    for (int i = 0; i < 20; ++i) {
      auto t = Clock::now();
      event("<B1-Motion>", 600 + (i % 10 < 5 ? -10 : 10) * (i % 5 + 1));
      tk.update_idletasks();
      f.pan_ms.push_back(ms_since(t));
      tk.call({"update"});
    }
    event("<ButtonRelease-1>", 600);
    tk.call({"update"});
    chart->on_close();
  }
  // Let the probe see any late timer, then stop it.
  tk.call({"after", 20});
  tk.call({"update"});
  probe.stop();
  f.stall_ms = std::max(f.open_stall_ms, probe.worst_ms);
  return f;
}

// The chart's choices for the charts that follow, kept in the working
// folder's config.json as the window keeps them.
void choose(const std::vector<kd::chart::Study>& shown) {
  kd::chart::ChartChoices choices;
  choices.shown.fill(false);
  for (const kd::chart::Study study : shown) choices.set(study, true);
  kd::write_file_atomically(kd::CONFIG_FILE, "{}", 0600);
  kd::chart::save_chart_choices(choices);
}

// The first drawing of 100,000 candles with two averages and the RSI pane
// against matplotlib's PNG of the same, alternately.
void against_matplotlib(kd::tk::Interp& tk, kd::AppContext& ctx, const std::string& file) {
  using kd::chart::Study;
  choose({Study::sma20, Study::sma50, Study::rsi});
  const std::string script = std::string(KLINEDESK_SOURCE_DIR) + "/bench/matplotlib_peer.py";
  std::vector<double> ours, theirs;
  int width = 0, height = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    auto chart = kd::ChartWindow::open(ctx, file);
    tk.wait_until([&] { return !chart->reading(); });
    tk.call({"update"});
    ours.push_back(ms_since(start));
    width = std::stoi(tk.call({"winfo", "width", chart->canvas()}));
    height = std::stoi(tk.call({"winfo", "height", chart->canvas()}));
    chart->on_close();
    tk.call({"update"});
    const std::string command = "/usr/bin/python3 " + script + " " + file + " peer.png " +
                                std::to_string(width) + " " + std::to_string(height);
    FILE* peer = ::popen(command.c_str(), "r");
    char line[64] = {};
    if (peer == nullptr || std::fgets(line, sizeof line, peer) == nullptr) {
      std::printf("matplotlib_peer.py gave no time (is python3-matplotlib installed?)\n");
      if (peer != nullptr) ::pclose(peer);
      return;
    }
    ::pclose(peer);
    theirs.push_back(std::stod(line));
  }
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
  std::printf(
      "100000 candles, SMA 20 and 50 and RSI, %dx%d: first drawing %.1f ms (worst %.1f), "
      "matplotlib PNG %.1f ms (worst %.1f), ours/matplotlib %.3f\n",
      width, height, median(ours), worst(ours), median(theirs), worst(theirs), median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest = argc > 1 ? std::stoul(argv[1]) : 1000000;
  kd::tk::Interp tk;
  NoDialogs dialogs;
  kd::AppContext ctx{tk, dialogs, nullptr};
  const auto folder =
      std::filesystem::temp_directory_path() / ("kd_bench_chart_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The charts read their choices from the working folder's config.json.
  std::filesystem::current_path(folder);
  choose({kd::chart::ALL_STUDIES.begin(), kd::chart::ALL_STUDIES.end()});
  {
    const std::string warm = (folder / "warm.csv").string();
    kd::tools::write_candle_file(warm, 100, "1m");
    auto chart = kd::ChartWindow::open(ctx, warm);
    tk.wait_until([&] { return !chart->reading(); });
    chart->on_close();
    tk.call({"update"});
  }
  std::printf("resident after a first small chart: %.1f MB\n", resident_kb() / 1024.0);
  std::printf(
      "every overlay and pane shown; floor: the file read and parsed alone; prepare: with the "
      "indicators\n"
      " candles  file MB  open ms (worst)  floor ms  prepare ms  open/floor  open stall  zoom ms "
      "(worst)  pan ms (worst)  draw CPU  stall ms  columns  items  held MB  held/file\n");
  for (std::size_t n = 1000; n <= largest; n *= 10) {
    const std::string file = (folder / ("BTC-USDT_1m_" + std::to_string(n) + ".csv")).string();
    kd::tools::write_candle_file(file, n, "1m");
    const Figures f = measure(tk, ctx, file);
    std::printf(
        "%8zu %8.2f %8.1f (%5.1f) %9.1f %11.1f %11.2f %11.1f %8.2f (%5.2f) %7.2f (%5.2f) %8.2f "
        "%9.1f %8zu %6zu %8.1f %10.2f\n",
        n, f.file_mb, median(f.open_ms), worst(f.open_ms), median(f.floor_ms), median(f.prepare_ms),
        median(f.ratio), f.open_stall_ms, median(f.zoom_ms), worst(f.zoom_ms), median(f.pan_ms),
        worst(f.pan_ms), median(f.draw_ms), f.stall_ms, f.columns, f.items, f.held_mb,
        f.held_mb / f.file_mb);
    std::fflush(stdout);
    if (n == 100000) {
      against_matplotlib(tk, ctx, file);
      choose({kd::chart::ALL_STUDIES.begin(), kd::chart::ALL_STUDIES.end()});
      std::fflush(stdout);
    }
    std::filesystem::remove(file);
  }
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return 0;
}
