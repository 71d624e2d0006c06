/*
 * Makes the function that fetches a URL for the upstream calls, and checks an origin before it is
 * used. During a fetch, the caller's stop and a timer thread both request the same stop source,
 * whose token is the one the HTTPS client watches. A NetError then leaves as an UpstreamFault, and
 * the too_slow flag tells a passed deadline from a caller's stop.
 */
#include "candles/upstream_fetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "net/https_client.h"
#include "net/https_origin.h"

namespace kd::candles {
namespace {

// The word of UpstreamFault::kind() for a failure of the HTTPS client.
const char* fault_kind(NetError::Kind kind) {
  // There is no default case, so the compiler can warn when a new kind is not handled.
  switch (kind) {
    case NetError::Kind::unreachable:
      return "unreachable";
    case NetError::Kind::silent:
      return "silent";
    case NetError::Kind::broken:
      return "broken";
    case NetError::Kind::untrusted:
      return "untrusted";
    case NetError::Kind::stopped:
      return "stopped";
    case NetError::Kind::setup:
      break;
  }
  return "setup";
}

}  // namespace

HttpFetch make_http_fetch(const std::string& extra_ca_file, long silence_timeout_ms,
                          long deadline_ms) {
  // The settings are captured by value because the returned function outlives this call.
  return [extra_ca_file, silence_timeout_ms, deadline_ms](const std::string& url,
                                                          std::stop_token stop) {
    // The deadline stops the transfer as the caller's stop would.
    std::stop_source deadline;
    // If the caller has already stopped, this runs the callback at once and the transfer starts
    // out stopped.
    const std::stop_callback caller_stopped(stop, [&deadline] { deadline.request_stop(); });
    std::atomic<bool> too_slow = false;
    // Declared after the flag and the stop source it refers to, so it is destroyed first. Its
    // destructor requests a stop and joins, which wakes the wait, so a quick reply does not sit
    // out the deadline.
    std::jthread timer([&](std::stop_token done) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait_for(lock, done, std::chrono::milliseconds(deadline_ms), [] { return false; });
      if (!done.stop_requested()) {
        // Set before the stop is requested, so the flag is already true when the stopped transfer
        // reaches the catch below.
        too_slow = true;
        deadline.request_stop();
      }
    });
    HttpsOptions options;
    options.connect_timeout_ms = std::min(5000L, deadline_ms);
    options.silence_timeout_ms = silence_timeout_ms;
    options.extra_ca_file = extra_ca_file;
    options.max_body_bytes = std::size_t{32} << 20;
    options.stop = deadline.get_token();
    try {
      HttpsResponse response = https_get(url, options);
      UpstreamReply reply;
      reply.status = response.status;
      reply.body = std::move(response.body);
      reply.retry_after = response.head.field("Retry-After");
      return reply;
    } catch (const NetError& error) {
      // A caller's stop wins over the deadline when both have happened. The flag is read only
      // here, so a reply that completed just as the timer fired is still returned.
      if (too_slow && !stop.stop_requested()) {
        throw UpstreamFault("no complete reply within " + std::to_string(deadline_ms) +
                                " ms from " + without_url_credentials(url.substr(0, url.find('?'))),
                            "timeout");
      }
      throw UpstreamFault(error.what(), fault_kind(error.kind()));
    }
  };
}

std::string checked_upstream_origin(std::string_view url) {
  const bool plain = origin_fault(url, "http://") != OriginFault::wrong_scheme;
  const OriginFault fault = origin_fault(url, plain ? "http://" : "https://");
  if (fault == OriginFault::wrong_scheme) {
    throw std::invalid_argument("'" + std::string(url) + "' is not an https:// URL");
  }
  if (fault == OriginFault::no_host) {
    throw std::invalid_argument("'" + std::string(url) + "' has no plain host");
  }
  if (plain) {
    std::string_view host = url.substr(std::string_view("http://").size());
    if (host.starts_with("[")) {
      // Keeps the brackets: "[::1]:8080" gives "[::1]". Without a closing bracket, find gives
      // npos, npos + 1 is 0, and the empty host is refused below.
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find_first_of(":/?#"));
    }
    if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") {
      throw std::invalid_argument("'" + std::string(url) +
                                  "': http:// is only allowed on the loopback; use https://");
    }
  }
  if (fault == OriginFault::query) {
    throw std::invalid_argument("'" + std::string(url) + "' must not have a query");
  }
  if (fault == OriginFault::bad_character) {
    throw std::invalid_argument("'" + std::string(url) + "' has a blank or a control character");
  }
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace kd::candles
