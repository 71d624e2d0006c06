/*
 * Accepts clients one at a time on a thread of its own and sends each the same bytes, whatever it
 * asked. The socket listens before the thread starts, so a client can connect as soon as the
 * constructor returns.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace kd::test {

RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  // Port 0 was bound, so the system's choice is known only after getsockname().
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  ::shutdown(listener_, SHUT_RDWR);  // ends the accept() below
  // Joining before the close keeps the descriptor valid while serve() may still use it.
  thread_.join();
  ::close(listener_);
}

void RawServer::serve() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ++connections_;
    pollfd wait_for_request{client, POLLIN, 0};
    // A client that sends nothing still gets the reply, after two seconds.
    if (::poll(&wait_for_request, 1, 2000) == 1) {
      char request[4096];
      [[maybe_unused]] const ssize_t got = ::recv(client, request, sizeof request, 0);
    }
    [[maybe_unused]] const ssize_t sent =
        ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

}  // namespace kd::test
