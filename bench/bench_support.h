// Measuring helpers shared by the benchmarks that drive real windows.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tk/dialogs.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The median of `values` (not empty).
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // With an even count the two middle values are averaged: 1, 2, 3, 10 gives (2 + 3) / 2 = 2.5.
  // Sorting works on the by-value copy, so the caller's order stays.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A high-water mark for the whole process, in kilobytes on Linux: it never falls, so a later
// reading includes earlier peaks.
inline long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Dialogs are never shown by this benchmark.
class NoDialogs : public kd::tk::Dialogs {
 public:
  bool ask_yes_no(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  void show_info(const std::string&, const std::string&, const std::string&) override {}
  void show_warning(const std::string&, const std::string&, const std::string&) override {}
  void show_error(const std::string&, const std::string&, const std::string&) override {}
  std::string choose_csv_file(const std::string&, const std::string&, const std::string&) override {
    return "";
  }
};

// A 5 ms timer on the GUI thread that notes how late it fires.
class StallProbe {
 public:
  explicit StallProbe(kd::tk::Interp& tk, const std::string& owner) : tk_(tk) {
    command_ = tk.command(owner, [this](const kd::tk::Args&) { tick(); });
  }
  void start() {
    worst_ms = 0;
    worst_at_ms = 0;
    started_ = Clock::now();
    expected_ = Clock::now() + std::chrono::milliseconds(5);
    timer_ = tk_.call({"after", 5, command_});
  }
  void stop() { tk_.call({"after", "cancel", timer_}); }
  double worst_ms = 0;
  double worst_at_ms = 0;  // when the worst stall began, after start()

 private:
  void tick() {
    double late = std::chrono::duration<double, std::milli>(Clock::now() - expected_).count();
    if (late > worst_ms) {
      worst_ms = late;
      worst_at_ms = std::chrono::duration<double, std::milli>(expected_ - started_).count();
    }
    expected_ = Clock::now() + std::chrono::milliseconds(5);
    timer_ = tk_.call({"after", 5, command_});
  }
  kd::tk::Interp& tk_;
  std::string command_;
  std::string timer_;
  Clock::time_point started_;
  Clock::time_point expected_;
};

// One bare hand-over round trip from a worker, in milliseconds.
inline double hand_over_ms(kd::tk::Interp& tk, kd::tk::GuiThread& gui) {
  const int n = 5000;
  std::atomic<bool> done = false;
  double total = 0;
  std::thread worker([&] {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) gui.run([] {});
    total = ms_since(start);
    done = true;
  });
  while (!done) {
    // Yielding instead of sleeping keeps a sleep interval out of the measured round trip.
    if (!tk.do_one_event()) std::this_thread::yield();
  }
  worker.join();
  // `total` is a plain double because it is read only after the join.
  return total / n;
}

}  // namespace bench
