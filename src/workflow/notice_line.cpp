/*
 * Walks a message character by character, blanking control characters, then trims the ends.
 */
#include "workflow/notice_line.h"

#include "shell/strings.h"

namespace kd {

std::string one_line(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t end = next_character(message, at);
    const std::string_view character = message.substr(at, end - at);
    const auto first = static_cast<unsigned char>(character.front());
    // C1 controls are the bytes C2 80 to C2 9F in UTF-8; C2 A0, the no-break space, is kept.
    const bool c1 =
        character.size() == 2 && first == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0;
    out += first < 0x20 || first == 0x7f || c1 ? std::string_view(" ") : character;
    at = end;
  }
  return std::string(trim(out));
}

}  // namespace kd
