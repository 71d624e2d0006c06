#include "tk/shaping.h"

#include <fribidi.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "shell/strings.h"

namespace kd::tk {

namespace {

// One line (no line break) in visual order with joined letters: the
// characters to draw and, for each, the index of the logical character it
// stands for.
struct VisualOrder {
  std::vector<FriBidiChar> chars;
  std::vector<FriBidiStrIndex> from;
};

// `direction`: the paragraph's direction, or FRIBIDI_PAR_ON to take that of
// the line's first strongly directed character. Nothing when FriBidi cannot
// order the line.
std::optional<VisualOrder> visual_order(std::string_view line,
                                        FriBidiParType direction = FRIBIDI_PAR_ON) {
  VisualOrder out;
  if (line.empty()) return out;
  std::vector<FriBidiChar> logical(line.size() + 1);
  FriBidiStrIndex length =
      fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line.data(),
                                 static_cast<FriBidiStrIndex>(line.size()), logical.data());
  std::vector<FriBidiChar> visual(static_cast<std::size_t>(length) + 1);
  std::vector<FriBidiStrIndex> visual_to_logical(static_cast<std::size_t>(length) + 1);
  if (!fribidi_log2vis(logical.data(), length, &direction, visual.data(), nullptr,
                       visual_to_logical.data(), nullptr)) {
    return std::nullopt;
  }
  // Shaping may join two letters into one form and leave a zero-width
  // filler in the second's place: drop those. The isolate marks (U+2066 to
  // U+2069) have done their work in the ordering and are not drawn either.
  out.chars.reserve(static_cast<std::size_t>(length));
  out.from.reserve(static_cast<std::size_t>(length));
  for (FriBidiStrIndex i = 0; i < length; ++i) {
    const FriBidiChar c = visual[i];
    if (c != 0xFEFF && c != 0x200D && !(c >= 0x2066 && c <= 0x2069)) {
      out.chars.push_back(c);
      out.from.push_back(visual_to_logical[i]);
    }
  }
  return out;
}

void append_utf8(std::string& out, FriBidiChar c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One line (no line break) in visual order with joined letters.
std::string visual_line(std::string_view line, FriBidiParType direction = FRIBIDI_PAR_ON) {
  const std::optional<VisualOrder> visual = visual_order(line, direction);
  if (!visual) return std::string(line);
  std::string out;
  out.reserve(line.size());
  for (FriBidiChar c : visual->chars) append_utf8(out, c);
  return out;
}

// The direction of the paragraph `line`: that of its first strongly
// directed character, or FRIBIDI_PAR_ON when it has none. The parts of a
// wrapped line are ordered in it, whatever their own first letter.
FriBidiParType paragraph_direction(std::string_view line) {
  std::vector<FriBidiChar> logical(line.size() + 1);
  FriBidiStrIndex length =
      fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line.data(),
                                 static_cast<FriBidiStrIndex>(line.size()), logical.data());
  std::vector<FriBidiCharType> types(static_cast<std::size_t>(length) + 1);
  fribidi_get_bidi_types(logical.data(), length, types.data());
  return fribidi_get_par_direction(types.data(), length);
}

std::string_view without_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The parts of one line (no line break) that fit `width` each, in logical
// order, as Tk's word wrapping would make them; the whole line when `width`
// is 0.
std::vector<std::string_view> wrapped_parts(
    std::string_view line, int width, const std::function<int(const std::string&)>& width_of) {
  if (width <= 0) return {line};
  const auto fits = [&](std::string_view part) {
    return width_of(visual_line(without_trailing_spaces(part))) <= width;
  };
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < line.size()) {
    // Grow the part word by word (a word with the spaces after it).
    std::size_t end = start;
    while (end < line.size()) {
      std::size_t next = line.find(' ', end);
      next = next == std::string_view::npos ? line.size() : line.find_first_not_of(' ', next);
      if (next == std::string_view::npos) next = line.size();
      if (end > start && !fits(line.substr(start, next - start))) break;
      if (end == start && !fits(line.substr(start, next - start))) {
        // A word wider than the line alone: as many characters as fit, at
        // least one.
        std::size_t cut = next_character(line, start);
        while (cut < next) {
          std::size_t longer = next_character(line, cut);
          if (!fits(line.substr(start, longer - start))) break;
          cut = longer;
        }
        end = cut;
        break;
      }
      end = next;
    }
    parts.push_back(without_trailing_spaces(line.substr(start, end - start)));
    start = end;
  }
  if (parts.empty()) parts.emplace_back();
  return parts;
}

}  // namespace

bool has_right_to_left(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // U+0590..U+07FF: lead bytes D6..DF; U+08A0..U+08FF: E0 A2..A3;
    // U+FB1D..U+FDFF and U+FE70..U+FEFF: EF AC..B7 and EF B9..BB.
    if (c >= 0xD6 && c <= 0xDF) return true;
    if (i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (c == 0xE0 && (next == 0xA2 || next == 0xA3)) return true;
      if (c == 0xEF && ((next >= 0xAC && next <= 0xB7) || (next >= 0xB9 && next <= 0xBB))) {
        return true;
      }
    }
  }
  return false;
}

std::string isolated(std::string_view text) {
  std::string out = "\u2068";
  out += text;
  out += "\u2069";
  return out;
}

std::string visual_text(std::string_view text) {
  return visual_text_wrapped(text, 0, nullptr);
}

std::string visual_text_wrapped(std::string_view text, int width,
                                const std::function<int(const std::string&)>& width_of) {
  if (!has_right_to_left(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    bool first = true;
    const FriBidiParType direction = paragraph_direction(line);
    for (std::string_view part : wrapped_parts(line, width, width_of)) {
      if (!first) out += '\n';
      out += visual_line(part, direction);
      first = false;
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

bool reads_right_to_left(std::string_view line) {
  return has_right_to_left(line) && paragraph_direction(line) == FRIBIDI_PAR_RTL;
}

std::vector<std::vector<TaggedText>> visual_lines(
    const std::vector<TaggedText>& line, int width,
    const std::function<int(const std::string&)>& width_of) {
  std::string logical;
  std::vector<std::size_t> ends;  // where each piece ends in `logical`
  for (const TaggedText& piece : line) {
    logical += piece.text;
    ends.push_back(logical.size());
  }
  const auto tag_at = [&](std::size_t byte) -> const std::string& {
    auto piece = std::upper_bound(ends.begin(), ends.end(), byte) - ends.begin();
    return line[std::min(static_cast<std::size_t>(piece), line.size() - 1)].tag;
  };
  std::vector<std::vector<TaggedText>> out;
  if (line.empty()) return out;
  const FriBidiParType direction = paragraph_direction(logical);
  for (std::string_view part : wrapped_parts(logical, width, width_of)) {
    const auto offset = static_cast<std::size_t>(part.data() - logical.data());
    std::vector<std::size_t> character_at;  // the byte of each character of `part`
    for (std::size_t at = 0; at < part.size(); at = next_character(part, at)) {
      character_at.push_back(offset + at);
    }
    std::vector<TaggedText>& drawn = out.emplace_back();
    const std::optional<VisualOrder> visual = visual_order(part, direction);
    if (!visual || visual->from.size() > character_at.size()) {
      drawn.push_back({std::string(part), tag_at(offset)});
      continue;
    }
    for (std::size_t i = 0; i < visual->chars.size(); ++i) {
      const auto from = static_cast<std::size_t>(visual->from[i]);
      const std::string& tag = tag_at(character_at[std::min(from, character_at.size() - 1)]);
      if (drawn.empty() || drawn.back().tag != tag) drawn.push_back({std::string(), tag});
      append_utf8(drawn.back().text, visual->chars[i]);
    }
  }
  return out;
}

}  // namespace kd::tk
