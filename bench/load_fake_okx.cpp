// The load bench's exchange: the test suite's fake OKX for any instrument
// (one-hour candles ending with the one forming now), every call taking a
// realistic time. With --fast-newest the newest page (no `after`: the
// forming candle) is answered at once, so that warm replies measure the
// service rather than its calls for the forming candle.
//
// Usage: bench_load_fake_okx [--delay-ms N] [--count N] [--fast-newest]
// Prints "listening on http://127.0.0.1:PORT", serves until its standard
// input closes, then prints "calls N newest M": the calls it answered, and
// how many of them asked for the newest page, then "older per second" and
// the calls for older pages answered in each second from the first of them,
// then "times candles" and "times history": the moment each call to that
// endpoint arrived, in milliseconds of the system's monotonic clock (the
// clock of Python's time.monotonic), so that a bench can count the calls in
// any window of its own and split them by its phases.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_exchange.h"

namespace {

constexpr std::int64_t HOUR = 3'600'000;

}  // namespace

int main(int argc, char** argv) {
  int delay_ms = 50;
  std::size_t count = 3000;
  bool fast_newest = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--delay-ms" && i + 1 < argc) {
      delay_ms = std::stoi(argv[++i]);
    } else if (word == "--count" && i + 1 < argc) {
      count = std::stoul(argv[++i]);
    } else if (word == "--fast-newest") {
      fast_newest = true;
    } else {
      std::cerr << "usage: bench_load_fake_okx [--delay-ms N] [--count N] [--fast-newest]\n";
      return 2;
    }
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t forming = now - now % HOUR;

  std::atomic<long> calls{0};
  std::atomic<long> newest{0};
  std::vector<long> older_per_second;                // guarded by `mutex`
  std::vector<std::int64_t> candles_at, history_at;  // guarded by `mutex`
  std::chrono::steady_clock::time_point first_older;
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<kd::test::FakeExchange>> fakes;
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Notes when a call to the endpoint at `path` arrived.
  const auto record = [&](const std::string& path) {
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const std::lock_guard lock(mutex);
    (path == "/api/v5/market/history-candles" ? history_at : candles_at).push_back(at);
  };
  server.Get(R"(/api/v5/market/.*)",
             [&](const httplib::Request& request, httplib::Response& response) {
               ++calls;
               record(request.path);
               if (!request.has_param("after")) {
                 ++newest;
               } else {
                 const std::lock_guard lock(mutex);
                 const auto at = std::chrono::steady_clock::now();
                 if (older_per_second.empty()) first_older = at;
                 const auto second = static_cast<std::size_t>(
                     std::chrono::duration_cast<std::chrono::seconds>(at - first_older).count());
                 if (older_per_second.size() <= second) older_per_second.resize(second + 1);
                 ++older_per_second[second];
               }
               const std::string id = request.get_param_value("instId");
               kd::test::FakeExchange* fake = nullptr;
               {
                 const std::lock_guard lock(mutex);
                 auto& slot = fakes[id];
                 if (!slot) {
                   slot = std::make_unique<kd::test::FakeExchange>(
                       id, kd::test::fake_history(forming, HOUR, count));
                 }
                 fake = slot.get();
               }
               std::string target = request.path;
               char separator = '?';
               for (const auto& [key, value] : request.params) {
                 target.push_back(separator);
                 target.append(key).push_back('=');
                 target.append(value);
                 separator = '&';
               }
               if (!(fast_newest && !request.has_param("after"))) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
               }
               const kd::test::FakeReply reply = fake->answer(target);
               response.status = reply.status;
               response.set_content(reply.body, "application/json");
             });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread serving([&] { server.listen_after_bind(); });
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;
  // Serves until the bench closes the pipe.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  serving.join();
  std::cout << "calls " << calls << " newest " << newest << std::endl;
  std::cout << "older per second";
  for (const long n : older_per_second) std::cout << ' ' << n;
  std::cout << std::endl;
  for (const auto& [name, times] : {std::pair{"candles", &candles_at}, {"history", &history_at}}) {
    std::cout << "times " << name;
    for (const std::int64_t at : *times) std::cout << ' ' << at;
    std::cout << std::endl;
  }
  return 0;
}
