// The check of a URL that a program is pointed at as the origin of an HTTPS
// service.
#pragma once

#include <string_view>

namespace kd {

// What keeps a URL from being an origin, in the order they are checked.
enum class OriginFault {
  none,
  wrong_scheme,   // it does not start with the scheme (in any case)
  no_host,        // no host, or user information ("user@") before it
  query,          // a query ("?") or a fragment ("#")
  bad_character,  // a blank or a control character
};

// The first fault of `url` as the origin of a service reached with
// `scheme` ("https://"): a host with an optional port, an optional path,
// and nothing that would change what the request's URL means (user
// information, a query, a fragment) or break it (blanks, control
// characters).
OriginFault origin_fault(std::string_view url, std::string_view scheme = "https://");

// Whether `url` can serve as the origin of an HTTPS service (the candle
// service's, say): origin_fault finds no fault in it.
bool is_https_origin(std::string_view url);

}  // namespace kd
