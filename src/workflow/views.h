// The seam between a run's worker and the windows that show it. A run
// speaks only to these views; the windows layer implements them, handing
// every call over to the GUI thread (windows/handed_over.h), and the tests
// implement them with recorders.
#pragma once

#include <exception>
#include <memory>
#include <stop_token>
#include <string>

namespace kd {

// The kinds of line a run writes into the result window's terminal beside
// the answer itself.
enum class Line {
  marker,   // the start and end markers of an analysis; a report leaves them out
  warning,  // a note on the answer (cut short, or sent shortened); a report keeps it
  failure,  // why the analysis failed; a report keeps it
  notice,   // the candle service's word on the file's candles; a report keeps it
};

// The run's progress window as the worker sees it. Every call is carried out
// on the GUI thread while the worker waits, and throws when the window is
// gone.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  // Shows (status, detail, percent); percent is a whole number 0..100.
  virtual void update(const std::string& status, const std::string& detail, int percent) = 0;
  // Records the window's position and closes it (the run has succeeded).
  virtual void close() = 0;
};

// The run's result window as the worker sees it: one answer, from begin()
// to end(). Every call is carried out on the GUI thread while the worker
// waits, and throws when the window is gone. The window keeps what it was
// given, which is all that Save writes: there is no other copy of the
// answer.
class ResultView {
 public:
  virtual ~ResultView() = default;
  // The answer starts: the terminal takes text.
  virtual void begin() = 0;
  // Appends a streamed piece of the answer, in the colour its content calls
  // for.
  virtual void piece(const std::string& text) = 0;
  // Appends `text` (with its own line ends) as a line of kind `kind`.
  virtual void line(Line kind, const std::string& text) = 0;
  // The answer is complete: the terminal becomes read-only. A failed
  // analysis never ends, and its terminal stays editable.
  virtual void end() = 0;
  // Stopped when the user closes the window (a rebuild for a change of
  // language does not count). Never stopped by default.
  virtual std::stop_token closing() const { return {}; }
};

// The main window as the worker sees it.
class MainView {
 public:
  virtual ~MainView() = default;
  // Opens a result window on the main window for the analysis of
  // `data_file`. Throws when the main window is gone.
  virtual std::unique_ptr<ResultView> open_result_window(const std::string& data_file) = 0;
};

// Calls `report`, a report to a view of a run that is failing already, and
// ignores the failure it throws when its window is gone: the run's own
// failure is what the caller must see. Returns whether the report was taken.
template <typename Report>
bool report_quietly(Report&& report) noexcept {
  try {
    report();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kd
