#include "tk/shaping.h"

#include <fribidi.h>

#include <vector>

namespace kd::tk {

namespace {

// One line (no line break) in visual order with joined letters.
std::string visual_line(std::string_view line) {
  if (line.empty()) return std::string();
  std::vector<FriBidiChar> logical(line.size() + 1);
  FriBidiStrIndex length =
      fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line.data(),
                                 static_cast<FriBidiStrIndex>(line.size()), logical.data());
  std::vector<FriBidiChar> visual(static_cast<std::size_t>(length) + 1);
  FriBidiParType direction = FRIBIDI_PAR_ON;  // the first strong character decides
  if (!fribidi_log2vis(logical.data(), length, &direction, visual.data(), nullptr, nullptr,
                       nullptr)) {
    return std::string(line);
  }
  // Shaping may join two letters into one form and leave a zero-width
  // filler in the second's place: drop those. The isolate marks (U+2066 to
  // U+2069) have done their work in the ordering and are not drawn either.
  std::vector<FriBidiChar> kept;
  kept.reserve(static_cast<std::size_t>(length));
  for (FriBidiStrIndex i = 0; i < length; ++i) {
    const FriBidiChar c = visual[i];
    if (c != 0xFEFF && c != 0x200D && !(c >= 0x2066 && c <= 0x2069)) kept.push_back(c);
  }
  std::string out(kept.size() * 4 + 1, '\0');
  FriBidiStrIndex bytes = fribidi_unicode_to_charset(
      FRIBIDI_CHAR_SET_UTF8, kept.data(), static_cast<FriBidiStrIndex>(kept.size()), out.data());
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

// The bytes of the UTF-8 character that begins at `at`.
std::size_t character_size(std::string_view text, std::size_t at) {
  std::size_t size = 1;
  while (at + size < text.size() && (static_cast<unsigned char>(text[at + size]) & 0xC0) == 0x80) {
    ++size;
  }
  return size;
}

std::string_view without_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The parts of one line (no line break) that fit `width` each, in logical
// order, as Tk's word wrapping would make them.
std::vector<std::string_view> wrapped_parts(
    std::string_view line, int width, const std::function<int(const std::string&)>& width_of) {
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
        std::size_t cut = start + character_size(line, start);
        while (cut < next) {
          std::size_t longer = cut + character_size(line, cut);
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
  if (!has_right_to_left(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    out += visual_line(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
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
    for (std::string_view part : wrapped_parts(line, width, width_of)) {
      if (!first) out += '\n';
      out += visual_line(part);
      first = false;
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace kd::tk
