// The chat service's text helpers: blanks, UTF-8 characters, and cutting an
// answer into the small pieces a streamed reply sends one by one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kd::chat {

// True for a space or a tab.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// `text` without its leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text);

// The length in bytes of the UTF-8 character that starts at `text[pos]`
// (pos < text.size()): 1 to 4 for a well-formed character, 1 for a byte that
// does not start one (a stray continuation byte, an overlong or truncated
// sequence), so that walking a text with it always advances and never
// splits a well-formed character.
std::size_t utf8_char_length(std::string_view text, std::size_t pos);

// Cuts `text` into pieces of a few characters to a word each, as a chat
// model's tokens look: a piece is a run of white space followed by at most
// one word, and at most 8 columns wide (an ASCII character counts 1, any other
// character 2, so a run of Chinese text goes out in pieces of up to 4
// characters). Pieces are cut only between characters (utf8_char_length), are
// never empty, and join to `text` exactly. Deterministic.
std::vector<std::string> split_pieces(std::string_view text);

}  // namespace kd::chat
