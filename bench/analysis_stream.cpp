// The streaming analysis, measured in three parts:
// 1. the event-stream reader alone: MB/s through ChatStreamReader for a long
//    synthetic answer fed in 16 KB chunks;
// 2. pieces per second through a real result window (run it under a
//    display, e.g. xvfb-run -a): a worker appends 10,000 pieces through the
//    GUI hand-over, against the bare hand-over round trip measured in the
//    same run, with the GUI thread's worst stall meanwhile;
// 3. re-wrapping a long answer after a resize: BENCH_REWRAP_MB (20 by
//    default) of answer in paragraphs of 10,000 characters is streamed into a
//    result window, which is then made narrower and wider again, six times
//    while the answer is open and six times once it is complete; the
//    terminal is emptied and filled again in slices, and the GUI thread's
//    worst stall from each resize until the terminal is full is set against
//    the slice (tuning::TERMINAL_SLICE) and a frame.
//
// Usage: bench_analysis_stream
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "net/chat_stream.h"
#include "tk/tuning.h"
#include "windows/handed_over.h"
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

struct StreamResult {
  double wall_ms = 0;
  double stall_ms = 0;
};

// Hands `n` pieces (piece(i)) from a worker to `window`, serving the GUI
// thread's events until the worker is done.
void feed_from_worker(kd::tk::Interp& tk, kd::tk::GuiThread& gui,
                      const std::shared_ptr<kd::ResultWindow>& window, int n,
                      const std::function<std::string(int)>& piece) {
  kd::HandedOverResult result(gui, window);
  std::atomic<bool> done = false;
  std::thread worker([&] {
    for (int i = 0; i < n; ++i) result.piece(piece(i));
    kd::tk::GuiThread::finish_worker_thread();
    done = true;
  });
  while (!done) {
    if (!tk.do_one_event()) std::this_thread::yield();
  }
  worker.join();
}

// Streams `n` pieces (piece(i)) from a worker into a new result window and
// closes it.
StreamResult stream_into_window(kd::tk::Interp& tk, kd::tk::GuiThread& gui, kd::AppContext& ctx,
                                const std::string& parent, StallProbe& probe, int n,
                                const std::function<std::string(int)>& piece) {
  auto window = kd::ResultWindow::open(ctx, parent, "bench.csv");
  tk.call({"update"});
  StreamResult out;
  probe.start();
  const auto start = Clock::now();
  feed_from_worker(tk, gui, window, n, piece);
  // The time counts until the last piece is on the screen.
  window->show_pending();
  tk.call({window->terminal(), "see", "end"});
  tk.update_idletasks();
  out.wall_ms = ms_since(start);
  probe.stop();
  out.stall_ms = probe.worst_ms;
  window->on_close();
  tk.call({"update"});
  std::fprintf(stderr, "  %d pieces: %.1f ms\n", n, out.wall_ms);
  return out;
}

// What the window parts share: an interpreter with a GUI thread, a parent
// window for result windows and a stall probe on it.
struct WindowBench {
  static std::string toplevel(kd::tk::Interp& tk) {
    const std::string path = tk.new_path(".", "parent");
    tk.call({"toplevel", path});
    tk.call({"update"});
    return path;
  }
  kd::tk::Interp tk;
  kd::tk::GuiThread gui;
  NoDialogs dialogs;
  kd::AppContext ctx{tk, dialogs, nullptr};
  const std::string parent = toplevel(tk);
  StallProbe probe{tk, parent};
};

void result_window_pieces() {
  WindowBench bench;
  auto& [tk, gui, dialogs, ctx, parent, probe] = bench;

  const int rounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 5;
  // A piece of about 30 bytes, as a model sends.
  const std::string words = "price holds above the average ";
  // BENCH_PARAGRAPH pieces for the paragraph (3,000 by default).
  const int para =
      std::getenv("BENCH_PARAGRAPH") ? std::atoi(std::getenv("BENCH_PARAGRAPH")) : 3000;
  std::vector<double> floor, lines, paragraph, broken;
  double worst_stall = 0;
  for (int round = 0; round < rounds; ++round) {
    floor.push_back(10000 * hand_over_ms(tk, gui));
    const StreamResult a = stream_into_window(tk, gui, ctx, parent, probe, 10000, [](int i) {
      return std::string(i % 40 == 39 ? "piece\n" : "piece ");
    });
    const StreamResult b =
        stream_into_window(tk, gui, ctx, parent, probe, para, [&](int) { return words; });
    const StreamResult c = stream_into_window(tk, gui, ctx, parent, probe, para, [&](int i) {
      return i % 4 == 3 ? words + "\n" : words;
    });
    std::fprintf(stderr, "round %d: lines %.1f ms, paragraph %.1f ms, with breaks %.1f ms\n", round,
                 a.wall_ms, b.wall_ms, c.wall_ms);
    lines.push_back(a.wall_ms);
    paragraph.push_back(b.wall_ms);
    broken.push_back(c.wall_ms);
    worst_stall = std::max({worst_stall, a.stall_ms, b.stall_ms, c.stall_ms});
  }
  std::printf("%d rounds, interleaved; medians\n", rounds);
  std::printf(
      "10,000 pieces through the result window: %.1f ms; floor (10,000 bare hand-overs) "
      "%.1f ms; ratio %.2f (goal 1.5)\n",
      median(lines), median(floor), median(lines) / median(floor));
  std::printf(
      "%d pieces as one paragraph (%zu KB): %.1f ms; the same with line breaks: %.1f "
      "ms; ratio %.2f (goal 2)\n",
      para, para * words.size() / 1000, median(paragraph), median(broken),
      median(paragraph) / median(broken));
  std::printf("worst GUI stall over all runs: %.1f ms (goal 50)\n", worst_stall);
}

void rewrap_after_resize() {
  WindowBench bench;
  auto& [tk, gui, dialogs, ctx, parent, probe] = bench;
  const double mb = std::getenv("BENCH_REWRAP_MB") ? std::atof(std::getenv("BENCH_REWRAP_MB")) : 20;

  auto window = kd::ResultWindow::open(ctx, parent, "bench.csv");
  tk.call({"update"});
  // Paragraphs of 10,000 characters: longer than the terminal keeps
  // unbroken, so it breaks them itself and breaks them again after a resize.
  std::string chunk;
  while (chunk.size() < 65536) {
    std::string paragraph;
    while (paragraph.size() < 10000) paragraph += "the price holds above the average and rises ";
    chunk += paragraph + "\n";
  }
  const int chunks = static_cast<int>(mb * 1e6 / static_cast<double>(chunk.size())) + 1;
  feed_from_worker(tk, gui, window, chunks, [&](int) { return chunk; });
  window->show_pending();
  tk.call({"update"});
  tk.wait_until([&] { return !window->filling(); });

  // Six resizes while the answer is still open, then six once it is
  // complete and the terminal read-only, as a user who reads it finds it.
  const char* sizes[] = {"700x650", "1000x700"};
  const auto resizes = [&](const char* state) {
    std::vector<double> fill_ms, stall_ms;
    for (int round = 0; round < 6; ++round) {
      tk.call({"wm", "geometry", window->window(), sizes[round % 2]});
      probe.start();
      const auto start = Clock::now();
      bool began = false;
      tk.wait_until([&] {
        began = began || window->filling();
        return (began && !window->filling()) || ms_since(start) > 60000;
      });
      fill_ms.push_back(ms_since(start));
      probe.stop();
      stall_ms.push_back(probe.worst_ms);
      std::fprintf(stderr,
                   "  %s, resize %d: filled again in %.0f ms, worst stall %.1f ms at %.0f ms\n",
                   state, round, fill_ms.back(), probe.worst_ms, probe.worst_at_ms);
    }
    std::printf(
        "re-wrap of %.0f MB after a resize (%s), 6 resizes: filled again in %.0f ms (median), "
        "worst GUI stall %.1f ms (median), %.1f ms (worst); slice %lld ms, frame 16.7 ms\n",
        chunks * chunk.size() / 1e6, state, median(fill_ms), median(stall_ms),
        *std::max_element(stall_ms.begin(), stall_ms.end()),
        static_cast<long long>(kd::tk::tuning::TERMINAL_SLICE.count()));
  };
  resizes("answer arriving");
  window->end();
  resizes("answer complete");
  window->on_close();
  tk.call({"update"});
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  decoder_throughput();
  result_window_pieces();
  rewrap_after_resize();
  return 0;
}
