/*
 * Adjusts process-wide limits and opens the listening socket; allow_connections changes the
 * caller's ServerLimits in place, so a copy made earlier misses the lowered value.
 */
#include "candles/process_limits.h"

#include <malloc.h>
#include <sys/resource.h>

#include <stdexcept>

namespace kd::candles {

std::optional<std::string> allow_connections(ServerLimits& limits) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return std::nullopt;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Read again because setrlimit may be refused: the limit in force is what counts.
    getrlimit(RLIMIT_NOFILE, &files);
  }
  // Each walk may hold an upstream connection; the store, the log and the
  // libraries take a few more.
  const rlim_t reserved = 64 + static_cast<rlim_t>(limits.walks);
  // With 1024 files and 100 walks, 164 are reserved and 860 remain. The comparison keeps the
  // unsigned subtraction from wrapping.
  const rlim_t room = files.rlim_cur > reserved ? files.rlim_cur - reserved : 1;
  if (files.rlim_cur == RLIM_INFINITY || limits.connections <= room) return std::nullopt;
  limits.connections = static_cast<std::size_t>(room);
  return "connections: at most " + std::to_string(room) + " (the limit of open files)";
}

void hold_memory_lightly() {
  mallopt(M_ARENA_MAX, 2);
}

int bind_server(HttpsServer& server, const std::string& host, int port) {
  // Turns a failed fixed-port bind into -1, so one test covers both ways.
  const int bound =
      port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  }
  return bound;
}

}  // namespace kd::candles
