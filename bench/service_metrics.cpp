// What counting costs the candle service's hot path: the counts of one
// reply (its request, its reply by path, status and code, and its duration
// in the histogram) through ServiceMetrics, side by side with
//
//   floor  one relaxed atomic addition to a shared counter, the least any
//          count shared between threads costs
//   locked the same counts in a map of label values under one mutex, the
//          usual registry that takes a lock for every count
//
// from 1 and from 8 threads at once, each thread counting 1,000,000 replies.
// Each is repeated and the medians are printed in nanoseconds per reply and
// thread, with the ratios the goal is judged by. Usage:
// bench_service_metrics [repetitions]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "candles/service_metrics.h"

namespace {

constexpr int REPLIES = 1'000'000;

// Nanoseconds per call and thread of `count` run REPLIES times on each of
// `threads` threads at once.
template <typename Count>
double ns_per_reply(int threads, const Count& count) {
  const auto start = bench::Clock::now();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&count] {
      for (int i = 0; i < REPLIES; ++i) count(i);
    });
  }
  for (std::thread& thread : running) thread.join();
  return bench::ms_since(start) * 1e6 / REPLIES;
}

// The registry that takes a lock for every count: series by their label
// values in maps, and the histogram's buckets beside them.
class LockedCounts {
 public:
  void reply(int status, std::chrono::microseconds took) {
    const std::lock_guard lock(mutex_);
    ++requests_["/csv/coin"];
    ++replies_[{"/csv/coin", std::to_string(status), "0"}];
    const double seconds = std::chrono::duration<double>(took).count();
    ++buckets_["/csv/coin"][seconds <= 0.001 ? 0 : seconds <= 0.01 ? 1 : 2];
    sums_["/csv/coin"] += seconds;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> requests_;
  std::map<std::vector<std::string>, std::uint64_t> replies_;
  std::map<std::string, std::map<int, std::uint64_t>> buckets_;
  std::map<std::string, double> sums_;
};

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 9;
  std::printf("threads  floor ns  counted ns  locked ns  counted/floor  counted/locked\n");
  for (const int threads : {1, 8}) {
    std::vector<double> floor, counted, locked;
    for (int r = 0; r < repetitions; ++r) {
      std::atomic<std::uint64_t> shared{0};
      floor.push_back(ns_per_reply(
          threads, [&shared](int) { shared.fetch_add(1, std::memory_order_relaxed); }));
      kd::candles::ServiceMetrics metrics;
      counted.push_back(ns_per_reply(threads, [&metrics](int i) {
        metrics.requested("/csv/coin");
        metrics.replied("/csv/coin", i % 8 == 0 ? 400 : 200, "0",
                        std::chrono::microseconds(i % 20'000));
      }));
      LockedCounts counts;
      locked.push_back(ns_per_reply(threads, [&counts](int i) {
        counts.reply(i % 8 == 0 ? 400 : 200, std::chrono::microseconds(i % 20'000));
      }));
    }
    const double f = bench::median(floor);
    const double c = bench::median(counted);
    const double l = bench::median(locked);
    std::printf("%7d  %8.1f  %10.1f  %9.1f  %13.1f  %14.2f\n", threads, f, c, l, c / f, c / l);
  }
  return 0;
}
