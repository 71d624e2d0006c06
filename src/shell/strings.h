// Small text helpers shared by every layer.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kd {

// The texts of `parts` one after another. Use it where a line starts with a
// short literal: GCC 12 at -O3 falsely warns (-Wrestrict) about operator+ on
// a short literal and a string.
std::string concat(std::initializer_list<std::string_view> parts);

// Replaces the first "{}" in `text` by `value`. A text without "{}" is
// returned unchanged.
std::string fill(std::string_view text, std::string_view value);

// `text` without the blanks (space, tab, CR, LF) at either end.
std::string_view trim(std::string_view text);

// Whether `a` and `b` are the same text when ASCII letters are compared
// without regard to case (header names, encodings, font families).
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The length of the longest start of `text` that holds at most `max_bytes`
// bytes and does not cut a UTF-8 character: all of `text` when it is not
// longer, and 0 when its first character alone is longer.
std::size_t whole_characters(std::string_view text, std::size_t max_bytes);

// Where the UTF-8 character that begins at byte `at` of `text` ends.
std::size_t next_character(std::string_view text, std::size_t at);

// Appends the code point `c` (at most U+10FFFF) to `out` in UTF-8.
void append_utf8(std::string& out, char32_t c);

// `text` cut to at most `max_bytes` bytes at a character boundary, with
// `ellipsis` appended when it was cut, for quoting what a server or a file
// holds.
std::string shorten(std::string_view text, std::size_t max_bytes, std::string_view ellipsis = "…");

// `text` with every NUL byte replaced by U+FFFD. A failure's message is read
// as a C string (what()), which would end at a NUL that a server sent.
std::string without_nul(std::string text);

// `text` with the user information of every URL in it ("user:secret@" in
// "http://user:secret@host/v1") replaced by "***@", the way a key is
// masked. Every message that names a URL goes through this before it is
// shown or printed.
std::string without_url_credentials(std::string text);

}  // namespace kd
