// The streaming analysis, measured in two parts:
// 1. the event-stream reader alone: MB/s through ChatStreamReader for a long
//    synthetic answer fed in 16 KB chunks;
// 2. pieces per second through a real result window (run it under a
//    display, e.g. xvfb-run -a): a worker appends 10,000 pieces through the
//    GUI hand-over, against the bare hand-over round trip measured in the
//    same run, with the GUI thread's worst stall meanwhile.
//
// Usage: bench_analysis_stream
#include <cstdio>
#include <string>
#include <thread>

#include "bench_support.h"
#include "net/chat_stream.h"
#include "windows/result_window.h"

namespace {

using namespace bench;

std::string synthetic_stream(int pieces) {
  std::string out;
  for (int i = 0; i < pieces; ++i) {
    out += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,)"
           R"("model":"m","choices":[{"index":0,"delta":{"content":"piece )" +
           std::to_string(i) +
           R"( "},"finish_reason":null}]})"
           "\n\n";
    if (i % 50 == 0) out += ": keep-alive\n\n";
  }
  return out + "data: [DONE]\n\n";
}

void decoder_throughput() {
  const std::string stream = synthetic_stream(200000);
  double best_ms = 1e300;
  std::size_t pieces = 0;
  for (int round = 0; round < 5; ++round) {
    pieces = 0;
    auto start = Clock::now();
    kd::ChatStreamReader reader([&](const std::string&) { ++pieces; });
    for (std::size_t at = 0; at < stream.size(); at += 16384) {
      reader.feed(std::string_view(stream).substr(at, 16384));
    }
    reader.finish();
    best_ms = std::min(best_ms, ms_since(start));
  }
  std::printf("event-stream reader: %.1f MB in %.1f ms = %.1f MB/s (%zu pieces, %.0f pieces/ms)\n",
              stream.size() / 1e6, best_ms, stream.size() / 1e3 / best_ms, pieces,
              pieces / best_ms);
}

void result_window_pieces() {
  kd::tk::Interp tk;
  kd::tk::GuiThread gui;
  NoDialogs dialogs;
  kd::AppContext ctx{tk, dialogs, nullptr};
  const std::string parent = tk.new_path(".", "parent");
  tk.call({"toplevel", parent});
  auto window = kd::ResultWindow::open(ctx, parent, "", "bench.csv");
  StallProbe probe(tk, parent);
  tk.call({"update"});

  const double round_trip = hand_over_ms(tk, gui);
  const int n = 10000;
  kd::HandedOverResult result(gui, window);
  std::atomic<bool> done = false;
  double wall_ms = 0;
  probe.start();
  const auto start = Clock::now();
  std::thread worker([&] {
    for (int i = 0; i < n; ++i) {
      result.append_stream_content(i % 40 == 39 ? "piece\n" : "piece ");
    }
    wall_ms = ms_since(start);
    kd::tk::GuiThread::finish_worker_thread();
    done = true;
  });
  while (!done) {
    if (!tk.do_one_event()) std::this_thread::yield();
  }
  worker.join();
  probe.stop();
  const double floor_ms = n * round_trip;
  std::printf("bare hand-over round trip: %.4f ms\n", round_trip);
  std::printf(
      "result window: %d pieces in %.1f ms = %.0f pieces/s; floor %.1f ms; "
      "ratio %.2f (goal 1.5); worst GUI stall %.1f ms (goal 50)\n",
      n, wall_ms, n / wall_ms * 1000, floor_ms, wall_ms / floor_ms, probe.worst_ms);
}

}  // namespace

int main() {
  decoder_throughput();
  result_window_pieces();
  return 0;
}
