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

constexpr FriBidiChar LRI = 0x2066;
constexpr FriBidiChar RLI = 0x2067;
constexpr FriBidiChar FSI = 0x2068;
constexpr FriBidiChar PDI = 0x2069;
// The length of each of them in UTF-8.
constexpr std::size_t MARK_BYTES = 3;

bool opens_isolate(FriBidiChar c) {
  return c == LRI || c == RLI || c == FSI;
}

// The characters of a line (UTF-8) with the byte each starts at; the last
// entry's byte is the line's length.
struct Characters {
  std::vector<FriBidiChar> chars;
  std::vector<std::size_t> at;
};

Characters characters_of(std::string_view line) {
  Characters out;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t next = next_character(line, at);
    FriBidiChar c[2] = {0, 0};
    fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line.data() + at,
                               static_cast<FriBidiStrIndex>(next - at), c);
    out.chars.push_back(c[0]);
    out.at.push_back(at);
    at = next;
  }
  out.at.push_back(line.size());
  return out;
}

// A right-to-left letter or an Arabic digit.
bool is_right_to_left(FriBidiCharType type) {
  return type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL || type == FRIBIDI_TYPE_AN;
}

bool opens_bracket(FriBidiChar c) {
  return c == '(' || c == '[' || c == '{';
}

bool closes_bracket(FriBidiChar c) {
  return c == ')' || c == ']' || c == '}';
}

// Whether the bracket at `index` has its partner inside [first, last].
bool paired_within(const std::vector<FriBidiChar>& chars, std::size_t index, std::size_t first,
                   std::size_t last) {
  const bool opening = opens_bracket(chars[index]);
  int depth = 0;
  for (std::size_t i = index;; opening ? ++i : --i) {
    if (opens_bracket(chars[i])) depth += opening ? 1 : -1;
    if (closes_bracket(chars[i])) depth += opening ? -1 : 1;
    if (depth == 0) return true;
    if (i == (opening ? last : first)) return false;
  }
}

// Appends characters [first, last) of `text` (split into `c`, of types
// `types`) to `out` as one left-to-right unit: LRI, the characters with each
// right-to-left run inside between RLI and PDI, and PDI. Without the inner
// isolates, digits after an Arabic word would count as Arabic digits and
// join the run before them. `*marks`, when given, gets the byte of `out` at
// which each mark starts.
void append_left_to_right(std::string& out, std::string_view text, const Characters& c,
                          const std::vector<FriBidiCharType>& types, std::size_t first,
                          std::size_t last, std::vector<std::size_t>* marks) {
  const auto mark = [&](const char* m) {
    if (marks != nullptr) marks->push_back(out.size());
    out += m;
  };
  mark("\u2066");
  bool inside = false;
  std::string pending;  // neutral characters after a right-to-left run
  for (std::size_t i = first; i < last; ++i) {
    const std::string_view character = text.substr(c.at[i], c.at[i + 1] - c.at[i]);
    if (is_right_to_left(types[i])) {
      if (!inside) mark("\u2067");
      inside = true;
    } else if (inside && !FRIBIDI_IS_STRONG(types[i]) && !FRIBIDI_IS_NUMBER(types[i])) {
      pending.append(character);
      continue;
    } else if (inside) {
      mark("\u2069");
      inside = false;
    }
    out += pending;
    pending.clear();
    out.append(character);
  }
  if (inside) mark("\u2069");
  out += pending;
  mark("\u2069");
}

// A right-to-left paragraph `line` with each left-to-right run isolated as
// one unit (append_left_to_right): each stretch without right-to-left
// letters that holds a Latin (or other left-to-right) letter, from its first
// letter, digit or opening bracket to its last letter, digit or closing
// bracket, with brackets that have no partner inside left out; and each
// word (a run without spaces, trimmed the same way) that begins with such a
// letter or a digit and holds both kinds of letters, like a file name with
// an Arabic word inside. Inside an isolate a file name, an address or a
// bracketed English message keeps its own order: its punctuation is not
// taken into the Arabic sentence around it (which moves "&" or a bracket to
// the far end of a line). Parts already isolated are kept as they are.
// `*marks`, when given, gets the byte of the result at which each added
// mark starts, in order.
std::string with_isolated_left_to_right_runs(std::string_view line,
                                             std::vector<std::size_t>* marks = nullptr) {
  const Characters c = characters_of(line);
  const std::size_t n = c.chars.size();
  std::vector<FriBidiCharType> types(n + 1);
  fribidi_get_bidi_types(c.chars.data(), static_cast<FriBidiStrIndex>(n), types.data());
  const auto is_strong_left = [&](std::size_t i) { return types[i] == FRIBIDI_TYPE_LTR; };
  const auto is_edge = [&](std::size_t i, bool start) {
    return is_strong_left(i) || types[i] == FRIBIDI_TYPE_EN ||
           (start ? opens_bracket(c.chars[i]) : closes_bracket(c.chars[i]));
  };
  const auto is_mark = [&](std::size_t i) {
    return opens_isolate(c.chars[i]) || c.chars[i] == PDI;
  };
  // Narrows [first, last) to its edges as described above.
  const auto trim = [&](std::size_t& first, std::size_t& last) {
    bool changed = true;
    while (changed && first < last) {
      changed = false;
      while (first < last && !is_edge(first, true)) ++first;
      while (last > first && !is_edge(last - 1, false)) --last;
      if (first < last && opens_bracket(c.chars[first]) &&
          !paired_within(c.chars, first, first, last - 1)) {
        ++first;
        changed = true;
      } else if (first < last && closes_bracket(c.chars[last - 1]) &&
                 !paired_within(c.chars, last - 1, first, last - 1)) {
        --last;
        changed = true;
      }
    }
  };
  // The end of the mixed word that starts at each character (0: none).
  std::vector<std::size_t> word_end(n + 1, 0);
  for (std::size_t start = 0; start < n;) {
    std::size_t stop = start;
    bool left = false, right = false, marked = false;
    while (stop < n && types[stop] != FRIBIDI_TYPE_WS) {
      left = left || is_strong_left(stop);
      right = right || is_right_to_left(types[stop]);
      marked = marked || is_mark(stop);
      ++stop;
    }
    if (left && right && !marked) {
      std::size_t first = start, last = stop;
      trim(first, last);
      if (first < last && (is_strong_left(first) || types[first] == FRIBIDI_TYPE_EN)) {
        word_end[first] = last;
      }
    }
    start = stop + 1;
  }
  std::string out;
  out.reserve(line.size() + 16);
  std::size_t copied = 0;  // the byte up to which `line` is in `out`
  int depth = 0;           // of the isolates the line already has
  std::size_t i = 0;
  const auto isolate = [&](std::size_t first, std::size_t last) {
    out.append(line.substr(copied, c.at[first] - copied));
    append_left_to_right(out, line, c, types, first, last, marks);
    copied = c.at[last];
  };
  while (i < n) {
    if (opens_isolate(c.chars[i]) || depth > 0) {
      if (opens_isolate(c.chars[i])) ++depth;
      if (c.chars[i] == PDI && depth > 0) --depth;
      ++i;
      continue;
    }
    if (word_end[i] != 0) {
      isolate(i, word_end[i]);
      i = word_end[i];
      continue;
    }
    if (is_right_to_left(types[i])) {
      ++i;
      continue;
    }
    // A stretch [i, end) without right-to-left letters, isolates or mixed
    // words.
    std::size_t end = i;
    while (end < n && !is_right_to_left(types[end]) && !is_mark(end) &&
           (end == i || word_end[end] == 0)) {
      ++end;
    }
    std::size_t first = i;
    std::size_t last = end;  // one past
    trim(first, last);
    bool has_letter = false;
    for (std::size_t k = first; k < last && !has_letter; ++k) has_letter = is_strong_left(k);
    if (has_letter) isolate(first, last);
    i = end;
  }
  out.append(line.substr(copied));
  return out;
}

// The isolate initiators still open at byte `at` of `line`, in order.
std::string open_isolates(std::string_view line, std::size_t at) {
  std::vector<FriBidiChar> open;
  const Characters c = characters_of(line.substr(0, at));
  for (const FriBidiChar ch : c.chars) {
    if (opens_isolate(ch)) open.push_back(ch);
    if (ch == PDI && !open.empty()) open.pop_back();
  }
  std::string out;
  for (const FriBidiChar ch : open) append_utf8(out, ch);
  return out;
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
  const Characters c = characters_of(text);
  std::vector<FriBidiCharType> types(c.chars.size() + 1);
  fribidi_get_bidi_types(c.chars.data(), static_cast<FriBidiStrIndex>(c.chars.size()),
                         types.data());
  std::string out;
  append_left_to_right(out, text, c, types, 0, c.chars.size(), nullptr);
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
    const std::string isolated_runs =
        direction == FRIBIDI_PAR_RTL ? with_isolated_left_to_right_runs(line) : std::string(line);
    const std::string_view paragraph = isolated_runs;
    for (std::string_view part : wrapped_parts(paragraph, width, width_of)) {
      if (!first) out += '\n';
      // A part that starts inside an isolate is isolated the same way.
      const auto offset = static_cast<std::size_t>(part.data() - paragraph.data());
      out += visual_line(open_isolates(paragraph, offset) + std::string(part), direction);
      first = false;
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

int wrapped_line_count(std::string_view text, int width,
                       const std::function<int(const std::string&)>& width_of) {
  int count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    count += static_cast<int>(wrapped_parts(line, width, width_of).size());
    if (end == std::string_view::npos) return count;
    start = end + 1;
  }
}

std::string cut_to_lines(std::string_view text, int width, int max_lines,
                         const std::function<int(const std::string&)>& width_of) {
  static constexpr std::string_view ELLIPSIS = "\u2026";
  if (max_lines <= 0) return "";
  int lines = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    const std::vector<std::string_view> parts = wrapped_parts(line, width, width_of);
    const int after = lines + static_cast<int>(parts.size());
    if (after < max_lines || (after == max_lines && end == std::string_view::npos)) {
      if (end == std::string_view::npos) return std::string(text);
      lines = after;
      start = end + 1;
      continue;
    }
    // The last line shown: the text before it stays as it is; the line
    // itself loses characters from its end until it fits with the ellipsis.
    const std::string_view last = parts[static_cast<std::size_t>(max_lines - lines - 1)];
    const auto last_start = static_cast<std::size_t>(last.data() - text.data());
    std::string kept(last);
    const auto fits = [&] {
      return width <= 0 ||
             width_of(visual_line(std::string(kept) + std::string(ELLIPSIS))) <= width;
    };
    while (!kept.empty() && !fits()) {
      std::size_t at = kept.size() - 1;
      while (at > 0 && (static_cast<unsigned char>(kept[at]) & 0xC0) == 0x80) --at;
      kept.resize(at);
      kept = std::string(without_trailing_spaces(kept));
    }
    return std::string(text.substr(0, last_start)) + kept + std::string(ELLIPSIS);
  }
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
  std::vector<std::size_t> marks;  // where isolate marks were added
  const std::string isolated_runs =
      direction == FRIBIDI_PAR_RTL ? with_isolated_left_to_right_runs(logical, &marks) : logical;
  const std::string_view paragraph = isolated_runs;
  // The byte of `logical` that a byte of `paragraph` (not in a mark) is.
  const auto logical_byte = [&](std::size_t byte) {
    const auto before = std::lower_bound(marks.begin(), marks.end(), byte) - marks.begin();
    return byte - MARK_BYTES * static_cast<std::size_t>(before);
  };
  for (std::string_view part : wrapped_parts(paragraph, width, width_of)) {
    const auto offset = static_cast<std::size_t>(part.data() - paragraph.data());
    // A part that starts inside an isolate is isolated the same way; the
    // marks before it stand for its first character.
    const std::string text = open_isolates(paragraph, offset) + std::string(part);
    const std::size_t prefix = text.size() - part.size();
    std::vector<std::size_t> character_at;  // the byte in `logical` of each character of `text`
    for (std::size_t at = 0; at < text.size(); at = next_character(text, at)) {
      character_at.push_back(logical_byte(offset + (at < prefix ? 0 : at - prefix)));
    }
    std::vector<TaggedText>& drawn = out.emplace_back();
    const std::optional<VisualOrder> visual = visual_order(text, direction);
    if (!visual || visual->from.size() > character_at.size()) {
      drawn.push_back({std::string(part), tag_at(logical_byte(offset))});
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
