/*
 * Judges a URL by looking at its text alone, and stops at the first fault; the yes-or-no form is
 * the same test with the default scheme.
 */
#include "net/https_origin.h"

#include "shell/strings.h"

namespace kd {

OriginFault origin_fault(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size() || !equal_ignoring_case(url.substr(0, scheme.size()), scheme)) {
    return OriginFault::wrong_scheme;
  }
  const std::string_view rest = url.substr(scheme.size());
  // The authority ends at the first "/", "?" or "#", so "host/a@b" passes while "a@host" is
  // refused.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.front() == ':' ||
      authority.find('@') != std::string_view::npos) {
    return OriginFault::no_host;
  }
  if (url.find_first_of("?#") != std::string_view::npos) return OriginFault::query;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f) return OriginFault::bad_character;
  }
  return OriginFault::none;
}

bool is_https_origin(std::string_view url) {
  return origin_fault(url) == OriginFault::none;
}

}  // namespace kd
