// The dark terminal-styled window that shows a streamed analysis and saves
// it as a report beside its CSV file.
#pragma once

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tk/frame_pace.h"
#include "tk/shaping.h"
#include "tk/terminal_model.h"
#include "tk/tuning.h"
#include "windows/toplevel_window.h"
#include "workflow/views.h"

namespace kd {

// Lives on the GUI thread. The window keeps what its terminal shows (a
// tk::TerminalModel of tagged pieces, the only copy of the answer) and the
// time it was first opened. A change of language replaces the top-level
// window but keeps the object: the new terminal shows the same pieces in the
// same colours, the subtitle the same time, and pieces still arriving go on
// into the new terminal.
//
// Whatever is appended is kept at once and shown at the display's pace: the
// pieces that arrived since the last frame go into the terminal together,
// when a frame has passed since the last time, else within a frame, and the
// terminal then scrolls to the end (even when the user scrolled up) and
// redraws. The calls that append throw when the window is gone.
class ResultWindow : public TopLevelWindow {
 public:
  static std::shared_ptr<ResultWindow> open(AppContext& ctx, const std::string& parent,
                                            std::string data_file);

  // The answer starts: the terminal becomes editable.
  void begin();
  // Appends one streamed piece in the colour its content calls for
  // (stream_tag).
  void piece(const std::string& text);
  // Appends `text` as a line of kind `kind`: markers grey, warnings yellow,
  // failures red.
  void line(Line kind, const std::string& text);
  // The answer is complete: shows every piece appended so far and makes the
  // terminal read-only.
  void end();
  // Puts every piece that waits into the terminal now. Does nothing when the
  // window is gone.
  void show_pending();

  // Writes the report file in the current language and tells the user how
  // that went. Its body is report_body(); a report saved before end() says
  // that it is incomplete where a complete one says so.
  void save_result();
  // What a report holds between its header and its closing lines: every
  // streamed piece so far and every warning and failure line, in order
  // (the markers are left out).
  std::string report_body() const;
  // The selected text of the terminal as it arrived: without the line
  // breaks the terminal inserted itself (long lines, and the lines of a
  // shaped paragraph), and with a right-to-left paragraph that the selection
  // holds whole in its logical order (one held in part gives the part as
  // drawn). Empty without a selection. Ctrl+C and the PRIMARY selection give
  // this text.
  std::string selected_text();
  // Puts selected_text() on the clipboard.
  void copy_selection();
  const std::string& data_file() const { return data_file_; }
  // Whether the terminal is being filled in slices (after a resize or a
  // rebuild) and more slices follow.
  bool filling() const { return !slice_timer_.empty(); }
  // Whether the terminal is being emptied, from its end backwards and in
  // slices as well, before a resize fills it again.
  bool emptying() const { return emptying_; }
  // Sets the most one slice may take (tuning::TERMINAL_SLICE). With zero,
  // each slice takes one step (one insert, or one deletion of
  // tuning::TERMINAL_EMPTY_LINES lines), so that a test can follow a refill
  // step by step.
  void set_slice(std::chrono::milliseconds slice) { slice_ = slice; }
  const std::string& terminal() const { return terminal_; }

 private:
  friend class TopLevelWindow;
  ResultWindow(AppContext& ctx, std::string parent, std::string data_file);
  void build() override;
  // Keeps `text` with terminal tag `tag` and shows it within a frame.
  void append(const std::string& text, const std::string& tag);
  // Sets the terminal's state when it differs: configuring a text widget
  // lays out all of its text again.
  void set_state(bool editable);
  // The terminal's -yscrollcommand: keeps `scrollbar` following the view.
  std::string follow_view(const std::string& scrollbar);

  // Shows the kept pieces in an empty terminal.
  void replay();
  // The terminal is empty: every kept piece waits to be shown again.
  void forget_shown();
  // Empties the terminal and shows the kept pieces again, in slices, the
  // emptying as well: one deletion of all of a long answer would hold the
  // event loop for longer than a frame.
  void refill();
  // Shows what waits for at most tuning::TERMINAL_SLICE, scrolls to the end
  // and redraws; what is left follows in further slices, so that filling a
  // terminal with a long answer again never holds the event loop for more
  // than a frame.
  void show_for_a_slice();
  // Shows what waits until `deadline` passes (checked after each batch);
  // returns whether nothing waits any more.
  bool show_until(std::chrono::steady_clock::time_point deadline);
  // Deletes the terminal's text from its end backwards until `deadline`
  // passes (checked after each tuning::TERMINAL_EMPTY_LINES lines); once it
  // is empty, every kept piece waits to be shown again. Returns whether it
  // is empty.
  bool empty_until(std::chrono::steady_clock::time_point deadline);
  // Ends the terminal's last line where its last display line begins.
  void break_long_line();
  // Draws the completed lines that hold right-to-left script shaped and in
  // visual order (Tk would draw their letters unjoined, left to right): each
  // wrapped by the program at the terminal's width, every character in its
  // piece's colour. A line is shaped once it is complete, because its order
  // depends on all of it; the report keeps the text as it arrived.
  void shape_completed_lines();
  void shape_line(int number, const std::vector<tk::TaggedText>& line, const std::string& text);
  // The terminal's text from index `from` to `to` as selected_text() gives
  // it.
  std::string text_between(const std::string& from, const std::string& to);
  // Shows the kept pieces again when the terminal's width changed since
  // long lines were broken or lines were shaped, so that the breaks fall
  // where wrapping puts them.
  void rewrap_if_resized();

  std::string terminal_;
  std::unique_ptr<tk::FramePace> pace_;
  std::string data_file_;
  std::time_t opened_at_;
  tk::TerminalModel model_;
  // The terminal's width when a long line was last broken or a line shaped;
  // 0 when none was.
  int broken_at_width_ = 0;
  // The shaped paragraphs by their first line: their last line and their
  // text in logical order.
  struct ShapedParagraph {
    int last_line;
    std::string text;
  };
  std::map<int, ShapedParagraph> shaped_;
  std::string rewrap_timer_;
  std::string next_slice_;   // the command that shows the next slice
  std::string slice_timer_;  // the pending next slice; empty when none
  std::chrono::milliseconds slice_ = tk::tuning::TERMINAL_SLICE;
  bool emptying_ = false;  // refill() has begun and the terminal is not empty yet
  bool editable_ = true;
  bool complete_ = false;  // end() was called since the last begin()
};

}  // namespace kd
