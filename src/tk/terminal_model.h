// What a terminal-styled text widget shows, kept apart from the widget.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tk/shaping.h"

namespace kd::tk {

// The tagged pieces appended to a terminal, in order, and how far the text
// widget that shows them has got. The widget takes the pending text in
// batches (next_batch) and inserts each at its end. A line that grows past
// `long_line` bytes is to be ended where its last display line begins,
// which only the widget knows (line_broken): Tk lays out a whole logical
// line again whenever text is added to it, so a paragraph sent without line
// breaks would make every insert cost more than the one before. Lines are
// handed back once complete (take_completed), because a right-to-left line
// can be shaped only once all of it is known.
//
// The pieces are the only copy of the terminal's text: a widget that is
// emptied (a rebuild, a re-wrap) shows them again after restart().
class TerminalModel {
 public:
  explicit TerminalModel(std::size_t long_line) : long_line_(long_line), break_at_(long_line) {}

  // Keeps `text` with the widget tag `tag`; it is pending until a batch
  // hands it out.
  void append(std::string text, std::string tag);

  const std::vector<TaggedText>& pieces() const { return pieces_; }
  bool empty() const { return pieces_.empty(); }
  bool has_pending() const { return shown_ < pieces_.size(); }
  // The text of every piece whose tag is not `left_out`, in order.
  std::string text_without(std::string_view left_out) const;

  // The widget is empty again: every piece is pending, no line is open.
  void restart();

  // The next text to insert at the widget's end: neighbouring pending
  // pieces of one tag joined into one run, up to where the open line
  // reaches its break length (then `long_line` is set, and the widget is to
  // break the line and report it with line_broken before the next batch).
  // No runs when nothing is pending. A piece is handed out in parts of at
  // most `long_line` bytes, never inside a UTF-8 character.
  struct Batch {
    std::vector<TaggedText> runs;
    bool long_line = false;
  };
  Batch next_batch();

  // The widget ended the open line after its first `kept_characters`
  // characters (0: it could not, as a widget not laid out yet or narrower
  // than a character cannot). The kept part becomes a completed line, and
  // the next break is due after another `long_line` bytes.
  void line_broken(std::size_t kept_characters);

  // The lines completed since the last call, oldest first, each as tagged
  // pieces without its line end. They are the lines right above the
  // widget's last line.
  std::vector<std::vector<TaggedText>> take_completed();

 private:
  // Follows the open and completed lines as `part`, tagged `tag`, is added.
  void follow_lines(std::string_view part, const std::string& tag);

  std::size_t long_line_;
  std::vector<TaggedText> pieces_;
  std::size_t shown_ = 0;        // pieces handed out whole
  std::size_t shown_bytes_ = 0;  // bytes handed out of pieces_[shown_]
  std::size_t break_at_;         // open-line length at which the next break is due
  std::vector<TaggedText> open_line_;
  std::size_t open_line_bytes_ = 0;
  std::vector<std::vector<TaggedText>> completed_;
};

}  // namespace kd::tk
