// The download run end to end: the real run driver and a real progress
// window (run it under a display, e.g. xvfb-run -a) against the local candle
// service, for 100 to 1,000,000 candles.
//
// For 100, 1,000, 10,000, 100,000 and 1,000,000 candles (BENCH_MAX_CANDLES
// gives the largest), in rounds (BENCH_ROUNDS, 5 by default) that interleave
// the measurements, it prints medians of: the wall time of the run from
// Confirm to the CSV file, the floor measured beside it (the fetch alone,
// plus parsing and writing alone, plus the run's reports times one bare
// hand-over round trip), the Python peer's time for the same request and
// file (bench/python_peer.py), and the GUI thread's worst stall (how late a
// 5 ms timer on the GUI thread fired) over all rounds. Beside them: the
// process's CPU seconds (user and system, all its threads) for the run
// against the peer's (its whole process, and its script alone), the peak
// memory of the run (the process's high-water mark, reset before each run)
// against 40 MB + 1.5 x the reply, and the idle memory after the run against
// the idle memory before it.
//
// Usage: bench_download_run [path of klinedesk-candles]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/https_client.h"
#include "shell/texts.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"
#include "windows/handed_over.h"
#include "windows/look.h"
#include "windows/main_window.h"
#include "workflow/candle_reply_reader.h"
#include "workflow/csv_header.h"
#include "workflow/run.h"

#include "bench_support.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// Runs without analysis open no result window.
class NoResults : public kd::MainView {
 public:
  std::unique_ptr<kd::ResultView> open_result_window(const std::string&) override {
    throw std::logic_error("no analysis in this benchmark");
  }
};

// Counts the reports that reach the real window, and notes when the run's
// phases end: the first report carried out, the call of the report that
// follows the received reply, and the last report carried out.
class CountingProgress : public kd::ProgressView {
 public:
  CountingProgress(kd::ProgressView& inner, Clock::time_point start)
      : inner_(inner), start_(start) {}
  void update(const std::string& s, const std::string& d, int p) override {
    ++reports;
    if (p == 30 && received_ms == 0) received_ms = ms_since(start_);
    inner_.update(s, d, p);
    if (reports == 1) first_report_ms = ms_since(start_);
    if (p == 100) saved_ms = ms_since(start_);
  }
  void close() override {
    ++reports;
    inner_.close();
  }
  int reports = 0;
  double first_report_ms = 0, received_ms = 0, saved_ms = 0;

 private:
  kd::ProgressView& inner_;
  Clock::time_point start_;
};

// The local candle service as a child process on a free port.
struct Service {
  pid_t pid = -1;
  std::string origin;
  ~Service() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void start_service(Service& service, const std::string& binary, const std::string& certs) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  service.pid = fork();
  if (service.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(binary.c_str(), binary.c_str(), "--port", "0", "--source", "synthetic", "--cap",
          "1000000", "--cert", (certs + "/server.pem").c_str(), "--key",
          (certs + "/server.key").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  // The pipe stays open (and unread) for the request log; a reader is not
  // needed for a few hundred short lines.
  auto at = line.find("https://");
  if (at == std::string::npos) throw std::runtime_error("the candle service did not start");
  service.origin = "https://localhost" + line.substr(line.rfind(':'));
}

// The CPU seconds (user and system) of this process, or of its children
// that have been waited for.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  }
  return 0;
}

// Starts the process's memory high-water mark afresh at its current size.
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string source = KLINEDESK_SOURCE_DIR;
  const std::string binary =
      argc > 1 ? argv[1] : KLINEDESK_BUILD_DIR "/services/candles/klinedesk-candles";
  fs::path work = fs::temp_directory_path() / ("klinedesk-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string certs = (work / "certs").string();
  if (std::system(("'" + source + "/scripts/make-certs' '" + certs + "' >/dev/null").c_str()) !=
      0) {
    std::fprintf(stderr, "cannot make certificates\n");
    return 1;
  }
  fs::current_path(work);

  Service service;
  start_service(service, binary, certs);
  kd::CandleService candles{service.origin, certs + "/ca.pem"};
  // The local service answers a million synthetic candles only after 9 to
  // 12 s on the loaded 2-core machine (it makes them all before the first
  // byte), beyond the program's 10 s wait for a byte; the runs here wait
  // longer, and so does the peer.
  candles.silence_timeout_ms = 60000;
  const kd::RunServices services{candles, {}};
  // A run checks the chat settings before it downloads, even without
  // analysis; these are never used.
  const kd::ConfigRecord config{{"API_KEY", "bench"},
                                {"BASE_URL", "http://127.0.0.1:9/v1"},
                                {"MODEL", "m"},
                                {"SYSTEM_PROMPT", ""}};
  NoResults no_results;

  kd::tk::Interp tk;
  kd::tk::GuiThread gui;
  NoDialogs dialogs;
  kd::AppContext ctx{tk, dialogs, nullptr};
  kd::resolve_fonts(tk);  // as the program does at start-up
  auto main_window = kd::MainWindow::create(ctx, nullptr);
  main_window->fill(std::make_shared<const kd::ConfigRecord>(kd::ConfigRecord::object()), nullptr);
  StallProbe probe(tk, main_window->window());

  const double round_trip = hand_over_ms(tk, gui);
  std::printf("peak memory before the first run: %.1f MB\n", peak_rss_kb() / 1024.0);
  std::printf("bare hand-over round trip: %.4f ms\n", round_trip);
  const int rounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 5;
  std::printf("%d rounds, each size's measurements interleaved; medians\n\n", rounds);

  struct Sample {
    std::vector<double> wall, fetch, parse_write, peer, stall, stall_at;
    std::vector<double> opened, first_report, received, saved;
    std::vector<double> cpu, peer_cpu, peer_script_cpu, peak_mb, idle_before, idle_after;
    int reports = 0;
    double reply_mb = 0;
  };
  const int max_candles =
      std::getenv("BENCH_MAX_CANDLES") ? std::atoi(std::getenv("BENCH_MAX_CANDLES")) : 1000000;
  std::vector<int> sizes;
  for (int n = 100; n <= max_candles; n *= 10) sizes.push_back(n);
  // Warms the TLS set-up and the service's cache with the largest request.
  {
    kd::HttpsOptions options;
    options.extra_ca_file = candles.ca_file;
    options.silence_timeout_ms = candles.silence_timeout_ms;
    kd::https_get(
        candles.origin + "/csv/coin?instId=BTC-USDT&bar=1m&limit=" + std::to_string(max_candles),
        options);
    malloc_trim(0);
  }
  const double idle_at_start = status_mb("VmRSS");
  std::vector<Sample> samples(sizes.size());
  const std::string peer = source + "/bench/python_peer.py";

  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const int n = sizes[k];
      Sample& sample = samples[k];
      kd::RunParameters parameters{"BTC", "USDT", "1m", std::to_string(n), false};
      // The real run, from Confirm (the window opens) to the CSV file.
      for (int i = 0; i < 10; ++i) tk.do_one_event();
      sample.idle_before.push_back(status_mb("VmRSS"));
      reset_peak_memory();
      const double cpu_start = cpu_seconds(RUSAGE_SELF);
      probe.start();
      const auto run_start = Clock::now();
      auto window = kd::ProgressWindow::open(ctx, main_window->window());
      sample.opened.push_back(ms_since(run_start));
      kd::HandedOverProgress handed(gui, window);
      CountingProgress progress(handed, run_start);
      std::atomic<bool> done = false;
      double wall_ms = 0;
      std::thread worker([&] {
        kd::run_analysis(parameters, progress, no_results, config, services);
        wall_ms = ms_since(run_start);
        // Wakes the event loop below, which sleeps between events as the
        // program's does, so that the process's CPU seconds are the run's.
        gui.run([&] { done = true; });
        kd::tk::GuiThread::finish_worker_thread();
      });
      gui.serve_first_arrival(std::chrono::milliseconds(2));  // as Confirm does
      tk.wait_until([&] { return done.load(); });
      worker.join();
      probe.stop();
      sample.cpu.push_back(cpu_seconds(RUSAGE_SELF) - cpu_start);
      sample.peak_mb.push_back(status_mb("VmHWM"));
      for (int i = 0; i < 10; ++i) tk.do_one_event();
      sample.idle_after.push_back(status_mb("VmRSS"));
      if (progress.saved_ms == 0) {
        std::fprintf(stderr, "the run of %d candles did not save its file\n", n);
        return 1;
      }
      sample.wall.push_back(wall_ms);
      sample.stall.push_back(probe.worst_ms);
      sample.stall_at.push_back(probe.worst_at_ms);
      sample.reports = progress.reports;
      sample.first_report.push_back(progress.first_report_ms);
      sample.received.push_back(progress.received_ms);
      sample.saved.push_back(progress.saved_ms);
      for (auto& e : fs::directory_iterator(".")) {
        if (e.path().extension() == ".csv") fs::remove(e.path());
      }

      // The floor: the fetch alone, then parsing and writing alone.
      std::string url =
          candles.origin + "/csv/coin?instId=BTC-USDT&bar=1m&limit=" + std::to_string(n);
      kd::HttpsOptions options;
      options.extra_ca_file = candles.ca_file;
      options.silence_timeout_ms = candles.silence_timeout_ms;
      auto fetch_start = Clock::now();
      std::string body = kd::https_get(url, options).body;
      sample.fetch.push_back(ms_since(fetch_start));
      auto start = Clock::now();
      {
        kd::CandleRows rows = kd::parse_candle_reply(body);
        std::string out = kd::csv_header_row();
        for (std::size_t i = 0; i < rows.size(); ++i) rows.append_csv_row(out, i);
        std::ofstream file("floor.csv", std::ios::binary);
        file << out;
      }
      sample.parse_write.push_back(ms_since(start));
      fs::remove("floor.csv");
      sample.reply_mb = static_cast<double>(body.size()) / 1e6;
      body = std::string();
      // The floor's memory is the benchmark's own: it must not count as the
      // next run's idle memory.
      malloc_trim(0);

      // The Python peer against the same service, timing itself.
      const std::string command = "python3 '" + peer + "' '" + candles.origin + "' '" +
                                  candles.ca_file + "' " + std::to_string(n) + " peer.csv";
      const double children_start = cpu_seconds(RUSAGE_CHILDREN);
      if (FILE* pipe = popen(command.c_str(), "r")) {
        double peer_ms = 0, peer_script_cpu_ms = 0;
        if (std::fscanf(pipe, "%lf %lf", &peer_ms, &peer_script_cpu_ms) == 2) {
          sample.peer.push_back(peer_ms);
          sample.peer_script_cpu.push_back(peer_script_cpu_ms / 1000.0);
        }
        pclose(pipe);
      }
      sample.peer_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - children_start);
      fs::remove("peer.csv");
    }
  }

  std::printf("%8s %9s %9s %9s %9s %10s %9s %9s %9s %9s\n", "candles", "reply MB", "wall ms",
              "fetch ms", "p+w ms", "floor ms", "wall/flr", "peer ms", "peer/wall", "stall ms");
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    Sample& sample = samples[k];
    const double wall = median(sample.wall);
    const double floor_ms =
        median(sample.fetch) + median(sample.parse_write) + sample.reports * round_trip;
    const double peer_ms = sample.peer.empty() ? 0 : median(sample.peer);
    double worst_stall = 0;
    for (double s : sample.stall) worst_stall = std::max(worst_stall, s);
    std::printf("%8d %9.2f %9.1f %9.1f %9.1f %10.1f %9.2f %9.1f %9.2f %9.1f\n", sizes[k],
                sample.reply_mb, wall, median(sample.fetch), median(sample.parse_write), floor_ms,
                wall / floor_ms, peer_ms, peer_ms / wall, worst_stall);
  }
  std::printf("\nthe worst GUI stall of each round, ms (ms after Confirm when it began)\n");
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    std::printf("%8d", sizes[k]);
    for (std::size_t r = 0; r < samples[k].stall.size(); ++r) {
      std::printf("  %.1f (%.0f)", samples[k].stall[r], samples[k].stall_at[r]);
    }
    std::printf("\n");
  }
  std::printf("\nwhere the run's time goes (medians, ms after Confirm)\n");
  std::printf("%8s %9s %9s %9s %9s %9s\n", "candles", "opened", "1st rep", "received", "saved",
              "ended");
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    Sample& sample = samples[k];
    std::printf("%8d %9.1f %9.1f %9.1f %9.1f %9.1f\n", sizes[k], median(sample.opened),
                median(sample.first_report), median(sample.received), median(sample.saved),
                median(sample.wall));
  }
  std::printf(
      "\nCPU seconds of the run (this process, all threads) against the peer's: its whole\n"
      "process (interpreter start included) and its script alone; medians\n");
  std::printf("%8s %9s %9s %9s %9s %9s\n", "candles", "cpu s", "peer s", "cpu/peer", "script s",
              "cpu/scr");
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    Sample& sample = samples[k];
    const double cpu = median(sample.cpu), peer = median(sample.peer_cpu),
                 script = median(sample.peer_script_cpu);
    std::printf("%8d %9.3f %9.3f %9.2f %9.3f %9.2f\n", sizes[k], cpu, peer, cpu / peer, script,
                cpu / script);
  }
  std::printf(
      "\nmemory: the run's peak (high-water mark reset before it; max over rounds) against\n"
      "40 MB + 1.5 x the reply, and the idle memory before and after the run (max)\n");
  std::printf("%8s %9s %9s %9s %9s %9s %9s %9s\n", "candles", "reply MB", "peak MB", "goal MB",
              "peak/goal", "idle bef", "idle aft", "aft/bef");
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    Sample& sample = samples[k];
    const double peak = *std::max_element(sample.peak_mb.begin(), sample.peak_mb.end());
    const double goal = 40 + 1.5 * sample.reply_mb * 1e6 / (1 << 20);
    const double before = *std::max_element(sample.idle_before.begin(), sample.idle_before.end());
    const double after = *std::max_element(sample.idle_after.begin(), sample.idle_after.end());
    std::printf("%8d %9.2f %9.1f %9.1f %9.2f %9.1f %9.1f %9.2f\n", sizes[k], sample.reply_mb, peak,
                goal, peak / goal, before, after, after / before);
  }
  std::printf("\nwall time per tenfold step (medians): ");
  for (std::size_t k = 1; k < sizes.size(); ++k) {
    std::printf("%d->%d %.2fx  ", sizes[k - 1], sizes[k],
                median(samples[k].wall) / median(samples[k - 1].wall));
  }
  std::printf("\nidle memory at the start: %.1f MB, at the end: %.1f MB\n", idle_at_start,
              status_mb("VmRSS"));
  std::fflush(stdout);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(work);
  return 0;
}
