// What the service's process sets up before it serves: room for its
// connections' file descriptors and an allocator that gives memory back.
#pragma once

#include <optional>
#include <string>

#include "candles/https_server.h"

namespace kd::candles {

// Raises the soft limit of open files to the hard one, and lowers
// limits.connections to what fits below it (keeping room for the walks'
// upstream connections and the store); returns a line saying so when it
// had to lower it.
std::optional<std::string> allow_connections(ServerLimits& limits);

// Keeps the allocator's per-thread arenas few, so that memory freed after a
// large reply can be given back rather than kept by a thread that made it.
void hold_memory_lightly();

// Binds `server` to `host` and `port` (0: any free port) and returns the
// port bound. Throws std::runtime_error "cannot listen on HOST:PORT", with
// the port asked for, when that fails.
int bind_server(HttpsServer& server, const std::string& host, int port);

}  // namespace kd::candles
