/*
 * Hands stored text to a widget in batches while mirroring what the widget's unfinished line
 * holds. next_batch moves a cursor (shown_, shown_bytes_) over pieces_ and passes what it takes
 * through follow_lines, which fills open_line_ and moves finished lines to completed_. After a
 * batch with long_line set, line_broken has to come first, since it is what lifts break_at_ above
 * the open line's length; without it the next batch would stop again after one part.
 */
#include "tk/terminal_model.h"

#include "shell/strings.h"

namespace kd::tk {

void TerminalModel::append(std::string text, std::string tag) {
  pieces_.push_back({std::move(text), std::move(tag)});
}

std::string TerminalModel::text_without(std::string_view left_out) const {
  std::string text;
  for (const auto& piece : pieces_) {
    if (piece.tag != left_out) text += piece.text;
  }
  return text;
}

void TerminalModel::restart() {
  shown_ = 0;
  shown_bytes_ = 0;
  break_at_ = long_line_;
  open_line_.clear();
  open_line_bytes_ = 0;
  completed_.clear();
}

TerminalModel::Batch TerminalModel::next_batch() {
  Batch batch;
  while (shown_ < pieces_.size()) {
    const TaggedText& piece = pieces_[shown_];
    if (batch.runs.empty() || batch.runs.back().tag != piece.tag) {
      batch.runs.push_back({"", piece.tag});
    }
    const std::string_view rest = std::string_view(piece.text).substr(shown_bytes_);
    const std::size_t size = whole_characters(rest, long_line_);
    // If no whole character fits, raw bytes are taken instead, so the loop still advances.
    const std::string_view part = rest.substr(0, size > 0 ? size : long_line_);
    batch.runs.back().text += part;
    follow_lines(part, piece.tag);
    if (part.find('\n') != std::string_view::npos) break_at_ = long_line_;
    shown_bytes_ += part.size();
    if (shown_bytes_ == piece.text.size()) {
      ++shown_;
      shown_bytes_ = 0;
    }
    if (open_line_bytes_ >= break_at_) {
      batch.long_line = true;
      break;
    }
  }
  return batch;
}

// With long_line_ 2048 and 2100 ASCII bytes open, keeping 2000 characters leaves 100 bytes open
// and sets break_at_ to 2148. Keeping 0 leaves the line whole and sets 4148.
void TerminalModel::line_broken(std::size_t kept_characters) {
  if (kept_characters > 0) {
    std::vector<TaggedText> head;
    std::size_t piece = 0;
    for (; piece < open_line_.size() && kept_characters > 0; ++piece) {
      std::string& text = open_line_[piece].text;
      std::size_t at = 0;
      for (; at < text.size() && kept_characters > 0; --kept_characters) {
        at = next_character(text, at);
      }
      head.push_back({text.substr(0, at), open_line_[piece].tag});
      open_line_bytes_ -= at;
      if (at < text.size()) {
        text.erase(0, at);
        // Leaving before ++piece keeps the split piece's remainder out of the erase below.
        break;
      }
    }
    open_line_.erase(open_line_.begin(), open_line_.begin() + static_cast<std::ptrdiff_t>(piece));
    completed_.push_back(std::move(head));
  }
  break_at_ = open_line_bytes_ + long_line_;
}

std::vector<std::vector<TaggedText>> TerminalModel::take_completed() {
  std::vector<std::vector<TaggedText>> lines;
  lines.swap(completed_);
  return lines;
}

void TerminalModel::follow_lines(std::string_view part, const std::string& tag) {
  while (true) {
    const std::size_t newline = part.find('\n');
    const std::string_view segment = part.substr(0, newline);
    if (!segment.empty()) {
      if (open_line_.empty() || open_line_.back().tag != tag) open_line_.push_back({"", tag});
      open_line_.back().text += segment;
      open_line_bytes_ += segment.size();
    }
    if (newline == std::string_view::npos) return;
    // An empty line is recorded too, as a list without pieces.
    completed_.push_back(std::move(open_line_));
    open_line_.clear();
    open_line_bytes_ = 0;
    part.remove_prefix(newline + 1);
  }
}

}  // namespace kd::tk
