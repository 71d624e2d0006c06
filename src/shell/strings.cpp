#include "shell/strings.h"

#include <algorithm>
#include <cctype>

namespace kd {

std::string fill(std::string_view text, std::string_view value) {
  std::string out(text);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view part : parts) text.append(part);
  return text;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

namespace {

bool continues_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;  // 10xxxxxx
}

}  // namespace

std::size_t whole_characters(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t cut = max_bytes;
  // Step back over the continuation bytes of a cut character.
  while (cut > 0 && continues_character(text[cut])) --cut;
  return cut;
}

std::size_t next_character(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && continues_character(text[at])) ++at;
  return at;
}

void append_utf8(std::string& out, char32_t c) {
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

std::string shorten(std::string_view text, std::size_t max_bytes, std::string_view ellipsis) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string out(text.substr(0, whole_characters(text, max_bytes)));
  out += ellipsis;
  return out;
}

std::string without_nul(std::string text) {
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    text.replace(at, 1, "\xEF\xBF\xBD");
  }
  return text;
}

std::string without_url_credentials(std::string text) {
  constexpr std::string_view SEPARATOR = "://";
  constexpr std::string_view MASK = "***";
  for (std::size_t at = text.find(SEPARATOR); at != std::string::npos;
       at = text.find(SEPARATOR, at + SEPARATOR.size())) {
    // The authority runs to the path, query or fragment, or to whatever
    // cannot be part of a URL.
    const std::size_t start = at + SEPARATOR.size();
    std::size_t end = start;
    while (end < text.size() &&
           std::string_view("/?#\"'<> \t\r\n").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    const std::size_t user_end = std::string_view(text).substr(start, end - start).rfind('@');
    if (user_end == std::string_view::npos) continue;
    text.replace(start, user_end, MASK);
  }
  return text;
}

}  // namespace kd
