#include "tk/frame_pace.h"

#include <utility>

#include "tk/tuning.h"

namespace kd::tk {

struct FramePace::State {
  Interp* tk = nullptr;
  std::function<void()> redraw;
  std::chrono::steady_clock::time_point last_redraw{};
  // The pending `after` id of the trailing redraw; "" when none. Shared with
  // the owner's destroy handler, which cancels it even when this pace (and
  // the window object that holds it) has gone before the window.
  std::shared_ptr<std::string> trailing = std::make_shared<std::string>();
  std::string trailing_command;

  void run() {
    last_redraw = std::chrono::steady_clock::now();
    redraw();
  }
};

FramePace::FramePace(Interp& tk, const std::string& owner, std::function<void()> redraw)
    : state_(std::make_shared<State>()) {
  state_->tk = &tk;
  // A window just built draws itself when the event loop is next idle: a
  // change within its first frame waits for the trailing redraw.
  state_->last_redraw = std::chrono::steady_clock::now();
  state_->redraw = std::move(redraw);
  std::weak_ptr<State> weak = state_;
  state_->trailing_command = tk.command(owner, [weak](const Args&) {
    if (auto state = weak.lock()) {
      state->trailing->clear();
      state->run();
    }
  });
  tk.on_destroy(owner, [&tk, trailing = state_->trailing] {
    if (!trailing->empty()) tk.call({"after", "cancel", *trailing});
    trailing->clear();
  });
}

void FramePace::changed() {
  State& state = *state_;
  if (std::chrono::steady_clock::now() - state.last_redraw >= tuning::FRAME) state.run();
  if (state.trailing->empty()) {
    *state.trailing =
        state.tk->call({"after", static_cast<int>(tuning::FRAME.count()), state.trailing_command});
  }
}

}  // namespace kd::tk
