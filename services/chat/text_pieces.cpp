/*
 * Walks text one UTF-8 character at a time and groups the characters into short pieces for
 * streaming. The splitter relies on the decoder returning at least 1 for any byte, which keeps its
 * loop moving through malformed input, and it copies each byte exactly once, so the pieces join to
 * the original.
 */
#include "chat/text_pieces.h"

#include <cstdint>

namespace kd::chat {

// Returns a view into the caller's text, which has to stay alive; a text of blanks alone gives an
// empty view.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

constexpr std::size_t PIECE_COLUMNS = 8;

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

bool is_space(std::string_view character) {
  return character.size() == 1 && (character[0] == ' ' || character[0] == '\t' ||
                                   character[0] == '\n' || character[0] == '\r');
}

}  // namespace

std::size_t utf8_char_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII, so two-byte
  // results need no range check later.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 1;
  }
  // Has to come before the loop, which would otherwise read past the end of a truncated character.
  if (pos + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) return 1;
    // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
    code = (code << 6) | (byte & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values beyond U+10FFFF are not
  // characters.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 1;
  }
  return length;
}

std::vector<std::string> split_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t columns = 0;
  bool has_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::string_view character = text.substr(pos, utf8_char_length(text, pos));
    pos += character.size();
    const bool space = is_space(character);
    const std::size_t width = character.size() == 1 ? 1 : 2;
    // White space after a word starts the next piece, and so does a
    // character that would make the piece too wide.
    if (!piece.empty() && ((space && has_word) || columns + width > PIECE_COLUMNS)) {
      pieces.push_back(std::move(piece));
      piece.clear();
      columns = 0;
      has_word = false;
    }
    piece += character;
    columns += width;
    has_word = has_word || !space;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

}  // namespace kd::chat
