// The dark terminal-styled window that shows a streamed analysis and saves
// it as a report beside its CSV file.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tk/frame_pace.h"
#include "tk/gui_thread.h"
#include "tk/shaping.h"
#include "windows/toplevel_window.h"
#include "workflow/analysis.h"

namespace kd {

// Lives on the GUI thread. The window keeps what its terminal shows as a
// list of (text, tag) pieces, in the order they were appended, and the time
// it was first opened. A change of language replaces the top-level window
// but keeps the object: the new terminal shows the same pieces in the same
// colours, the subtitle the same time, and pieces still arriving go on into
// the new terminal.
class ResultWindow : public TopLevelWindow {
 public:
  static std::shared_ptr<ResultWindow> open(AppContext& ctx, const std::string& parent,
                                            std::string result_text, std::string data_file);

  // Appends one streamed piece at the end of the terminal in the colour its
  // content calls for. The piece is kept at once and shown at the display's
  // pace: the pieces that arrived since the last frame go into the terminal
  // together, when a frame has passed since the last time, else within a
  // frame, and the terminal then scrolls to the end (even when the user
  // scrolled up) and redraws. Throws when the window is gone.
  void append_stream_content(const std::string& piece);
  // Appends `text` with the terminal tag `tag` ("system", "data", "warning"
  // or "alert"), shown like a streamed piece. Throws when the window is gone.
  void append(const std::string& text, const std::string& tag);
  // Makes the terminal editable or read-only, after showing every piece
  // appended so far. Throws when the window is gone.
  void set_editable(bool editable);
  // Puts every piece that waits for the next frame into the terminal now.
  // Does nothing when the window is gone.
  void show_pending();

  // Writes the report file in the current language and tells the user how
  // that went. Its body is report_body().
  void save_result();
  // What a report holds between its header and its closing lines: every
  // streamed piece so far and every line appended after them that is not a
  // marker (the warning line of a cut answer, the failure line of a failed
  // analysis), in order. A window that has received nothing yet gives its
  // full_result.
  std::string report_body() const;
  const std::string& full_result() const { return full_result_; }
  void set_full_result(std::string text) { full_result_ = std::move(text); }
  const std::string& data_file() const { return data_file_; }
  const std::string& terminal() const { return terminal_; }

 private:
  friend class TopLevelWindow;
  ResultWindow(AppContext& ctx, std::string parent, std::string result_text, std::string data_file);
  void build() override;
  // The terminal's -yscrollcommand: keeps `scrollbar` following the view.
  std::string follow_view(const std::string& scrollbar);

  // Inserts the kept pieces into an empty terminal.
  void replay();
  // Ends the last line of the terminal before its last display line when
  // that line has grown long; see show_pending().
  void break_long_line();
  // Keeps open_line_ and completed_ following the terminal as `part`,
  // tagged `tag`, is added at its end.
  void follow_lines(std::string_view part, const std::string& tag);
  // Bytes in the terminal's last line.
  std::size_t open_line_bytes() const;
  // Takes the first `characters` characters off open_line_ and returns them.
  std::vector<tk::TaggedText> split_open_line(std::size_t characters);
  // Draws the completed lines that hold right-to-left script shaped and in
  // visual order (Tk would draw their letters unjoined, left to right): each
  // wrapped by the program at the terminal's width, every character in its
  // piece's colour. A line is shaped once it is complete, because its order
  // depends on all of it; the report keeps the text as it arrived.
  void shape_completed_lines();
  void shape_line(int number, const std::vector<tk::TaggedText>& line, const std::string& text);
  // Shows the kept pieces again when the terminal's width changed since
  // long lines were broken or lines were shaped, so that the breaks fall
  // where wrapping puts them.
  void rewrap_if_resized();

  std::string terminal_;
  std::unique_ptr<tk::FramePace> pace_;
  std::string full_result_;
  std::string data_file_;
  std::time_t opened_at_;
  std::vector<std::pair<std::string, std::string>> content_;  // (text, tag)
  std::size_t shown_ = 0;  // how many of content_ the terminal shows
  // The length in bytes at which the terminal's last line is broken next.
  std::size_t break_at_ = 0;
  // The terminal's width when a long line was last broken; 0 when none was.
  int broken_at_width_ = 0;
  std::string rewrap_timer_;
  // The terminal's last line, not complete yet, as pieces; and the lines
  // completed since they were last shaped, in order.
  std::vector<tk::TaggedText> open_line_;
  std::vector<std::vector<tk::TaggedText>> completed_;
  std::string received_;  // the report body: every piece not tagged "system"
  bool has_received_ = false;
  bool editable_ = true;
};

// The worker's side of a result window: every call is handed over to the
// GUI thread and waited for.
class HandedOverResult : public ResultView {
 public:
  HandedOverResult(tk::GuiThread& gui, std::shared_ptr<ResultWindow> window)
      : gui_(gui), window_(std::move(window)) {}
  void append_stream_content(const std::string& piece) override;
  void append(const std::string& text, const std::string& tag) override;
  void set_editable(bool editable) override;
  void set_full_result(const std::string& text) override;
  std::stop_token closing() const override { return window_->closing(); }

 private:
  tk::GuiThread& gui_;
  std::shared_ptr<ResultWindow> window_;
};

}  // namespace kd
