#include "tk/frame_pace.h"

#include <utility>

namespace kd::tk {

struct FramePace::State {
  Interp* tk = nullptr;
  std::function<void()> redraw;
  std::chrono::steady_clock::time_point last_redraw{};
  std::string trailing;  // the pending `after` id of the trailing redraw; "" when none
  std::string trailing_command;

  void run() {
    last_redraw = std::chrono::steady_clock::now();
    redraw();
  }
};

FramePace::FramePace(Interp& tk, const std::string& owner, std::function<void()> redraw)
    : state_(std::make_shared<State>()) {
  state_->tk = &tk;
  state_->redraw = std::move(redraw);
  std::weak_ptr<State> weak = state_;
  state_->trailing_command = tk.command(owner, [weak](const Args&) {
    if (auto state = weak.lock()) {
      state->trailing.clear();
      state->run();
    }
  });
  tk.on_destroy(owner, [weak] {
    if (auto state = weak.lock(); state && !state->trailing.empty()) {
      state->tk->call({"after", "cancel", state->trailing});
      state->trailing.clear();
    }
  });
}

void FramePace::changed() {
  State& state = *state_;
  if (std::chrono::steady_clock::now() - state.last_redraw >= kFrame) state.run();
  if (state.trailing.empty()) {
    state.trailing =
        state.tk->call({"after", static_cast<int>(kFrame.count()), state.trailing_command});
  }
}

}  // namespace kd::tk
