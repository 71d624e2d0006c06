// Redrawing at the display's pace while changes stream in.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tk/interp.h"

namespace kd::tk {

// Runs a window's redraw at most once per frame while changes arrive, and
// once more a frame after the last of them, so that the window visibly
// follows a stream of changes without paying for a redraw per change.
//
// A worker that hands over thousands of changes a second keeps the event
// loop busy, and Tk redraws only when the loop is idle: without a paced
// redraw a progress bar would stand still until the stream ends; with a
// redraw per change, the redraws cost ten times the changes themselves.
// Lives on the GUI thread; bound to the window `owner` (the trailing redraw
// is dropped when it is destroyed).
class FramePace {
 public:
  FramePace(Interp& tk, const std::string& owner, std::function<void()> redraw);

  // Tells that the window changed: redraws now when a frame has passed
  // since the last redraw (or since construction), and makes sure a redraw
  // follows a frame later.
  void changed();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kd::tk
