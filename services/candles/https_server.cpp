/*
 * Serves HTTP over TLS with one event loop per thread, handing parsed requests to a handler and
 * writing back a whole body or a stream of pieces. A successful bind comes first, then
 * listen_after_bind(), which blocks until stop(). Accepted sockets are dealt to the loops in turn;
 * each connection stays on its loop, where a handshake is followed by read, answer and write for
 * one request after another. A streamed reply alternates between writing what is ready and waiting
 * for news, which threads outside the server deliver through a shared gate.
 */
#include "candles/https_server.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/tls_context.h"

namespace kd::candles {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

// Rows taken from a flight for one piece of a streamed reply, and the size
// a piece grows to before it is written.
constexpr std::size_t ROWS_PER_READ = 2000;
constexpr std::size_t PIECE_BYTES = 64 * 1024;
// A reply at least this large is followed by giving freed memory back to
// the system.
constexpr std::size_t TRIM_AFTER_BYTES = 1 << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass: '+' becomes a space and "%2F" becomes 2 * 16 + 15 = 47, a slash. A '%'
// without two hex digits after it, as in "100%" or "%zz", is kept as it stands. Decoded bytes are
// not looked at again, so "%2541" gives "%41".
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// Frames the data as one HTTP chunk, its length in hex on a line before it: 26 bytes are announced
// as "1a".
std::string chunk(std::string_view data) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size);
  out += data;
  out += "\r\n";
  return out;
}

// Lets threads outside the server (the walks) post to it while it exists.
struct Gate {
  std::mutex mutex;
  // Read and cleared under the mutex. A caller keeps the mutex from this check until its post is
  // done, so the server cannot be torn down between the two.
  bool open = true;
};

// Gives memory freed by large replies back to the system, at most once in
// a short while however many replies end.
class MemoryTrim {
 public:
  explicit MemoryTrim(net::io_context& io) : timer_(net::make_strand(io)) {}
  // Callable from any thread.
  void soon() {
    if (pending_.exchange(true)) return;
    // A timer must not be used by two threads at once, and replies end on the threads of different
    // loops, so the work on it is posted to its strand.
    net::post(timer_.get_executor(), [this] {
      timer_.expires_after(std::chrono::milliseconds(200));
      timer_.async_wait([this](error_code error) {
        // Cleared before the trim, so a reply that ends while malloc_trim runs schedules another
        // instead of being missed.
        pending_ = false;
        if (!error) malloc_trim(0);
      });
    });
  }

 private:
  net::steady_timer timer_;
  std::atomic<bool> pending_ = false;
};

// What every connection shares with the server.
struct Shared {
  ServerLimits limits;
  HttpHandler handler;
  ServedLog log;
  // Shared so that a wake still kept by a stream can lock it after the server is gone.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::atomic<std::size_t> open{0};
  MemoryTrim* trim = nullptr;
};

// One client connection, on no list: its pending handlers keep it alive through
// shared_from_this(). When a handler returns on an error without starting another step, the last
// reference goes, which closes the socket and gives back the ticket.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ssl::context& tls, std::shared_ptr<Shared> shared,
             std::string client, std::unique_ptr<ClientLimits::Ticket> ticket)
      : stream_(std::move(socket), tls),
        shared_(std::move(shared)),
        client_(std::move(client)),
        ticket_(std::move(ticket)),
        timer_(stream_.get_executor()) {
    ++shared_->open;
  }

  ~Connection() {
    --shared_->open;
    // The client left while the work behind its reply goes on: its place
    // is given back when that work ends.
    if (answer_.stream && answer_.work && !answer_.stream->ended()) {
      // The shared_ptr lets the callback be copied. The callback's body is empty because owning
      // the ticket is its whole job: the place is given back when the last copy goes.
      auto work = std::shared_ptr<ClientLimits::Ticket>(std::move(answer_.work));
      answer_.stream->when_work_ends([work] {});
    }
  }

  void start() {
    beast::get_lowest_layer(stream_).expires_after(shared_->limits.handshake_timeout);
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](error_code error) {
                              if (!error) self->read_request(self->shared_->limits.request_timeout);
                            });
  }

 private:
  void read_request(std::chrono::milliseconds timeout) {
    // A Beast parser takes one message, so each request gets a new one, while buffer_ is kept: it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    beast::get_lowest_layer(stream_).expires_after(timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->on_request(error); });
  }

  void on_request(error_code error) {
    beast::get_lowest_layer(stream_).expires_never();
    if (error) return;  // closed, timed out or malformed: the connection ends
    const auto& message = parser_->get();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const std::size_t mark = request.target.find('?');
    request.path = request.target.substr(0, mark);
    if (mark != std::string::npos) request.query = read_query(request.target.substr(mark + 1));
    request.accept_encoding = std::string(message[http::field::accept_encoding]);
    request.client = client_;
    // HTTP/1.1 is given as 11. Chunks do not exist in HTTP/1.0, so there the end of a streamed
    // body is marked by closing the connection, which is why keep_alive_ needs chunked_ too.
    chunked_ = message.version() >= 11;
    // With requests_per_connection at 3, served_ becomes 1 and 2 for the first two requests, which
    // keep the connection, and 3 for the third, whose reply says close.
    keep_alive_ =
        message.keep_alive() && chunked_ && ++served_ < shared_->limits.requests_per_connection;
    method_ = request.method;
    target_ = request.target;
    started_ = std::chrono::steady_clock::now();
    try {
      // Runs on this loop's thread, so other connections dealt to the same loop wait until the
      // handler returns.
      answer_ = shared_->handler(request);
    } catch (const std::exception& failure) {
      answer_ = HttpAnswer{};
      answer_.status = 500;
      answer_.body = error_body(failure.what(), "50000");
      answer_.code = "50000";
      answer_.bytes = answer_.body.size();
    }
    bytes_ = 0;
    if (answer_.stream) {
      start_stream();
    } else {
      std::string out = head(false, answer_.body.size());
      out += answer_.body;
      write(std::move(out), &Connection::finish_reply);
    }
  }

  std::string head(bool streamed, std::size_t length) const {
    std::string out = "HTTP/1.1 " + std::to_string(answer_.status) + " " +
                      reason_of(answer_.status) + "\r\nContent-Type: " + answer_.content_type +
                      "\r\n";
    for (const auto& [name, value] : answer_.headers) out += name + ": " + value + "\r\n";
    if (!streamed) {
      out += "Content-Length: " + std::to_string(length) + "\r\n";
    } else if (chunked_) {
      out += "Transfer-Encoding: chunked\r\n";
    }
    if (!keep_alive_) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
  }

  void start_stream() {
    std::string out = head(true, 0);
    // Rows that are there already travel with the head. Even a stream that has ended by now goes
    // on to pump(), which writes the end of the body.
    out += framed(answer_.stream->poll(ROWS_PER_READ), false);
    write(std::move(out), &Connection::pump);
  }

  // `data` compressed as the reply asks and framed as one chunk; with
  // `last`, the end of the body too.
  std::string framed(std::string data, bool last) {
    // Counted before compression, so the log and the decision to trim memory go by the plain size.
    bytes_ += data.size();
    if (answer_.gzip) data = answer_.gzip->compress(data, last);
    // Empty data sends no chunk at all, since a chunk of size 0 would end the body early.
    std::string out = chunked_ ? (data.empty() ? std::string() : chunk(data)) : std::move(data);
    if (last && chunked_) out += "0\r\n\r\n";
    return out;
  }

  // Writes what the stream has now, or waits for more.
  void pump() {
    ReplyStream& stream = *answer_.stream;
    std::string data;
    // The size is checked before each poll, so a piece can pass the limit by one poll: with 60 KB
    // gathered and 30 KB more read, 90 KB go out together.
    while (!stream.ended() && data.size() < PIECE_BYTES) {
      std::string piece = stream.poll(ROWS_PER_READ);
      if (piece.empty()) break;
      data += piece;
    }
    if (stream.ended()) {
      write(framed(std::move(data), true), &Connection::finish_reply);
    } else if (!data.empty()) {
      write(framed(std::move(data), false), &Connection::pump);
    } else {
      wait_for_rows();
    }
  }

  void wait_for_rows() {
    // The timer and the stream's wake race to end this wait. Both carry its number, so that
    // wait_over() can tell a late one from the current wait.
    const unsigned wait = ++wait_;
    waiting_ = true;
    timer_.expires_after(answer_.stream->keep_alive());
    timer_.async_wait([self = shared_from_this(), wait](error_code error) {
      if (!error) self->wait_over(wait, true);
    });
    // The wake may run on another thread, so it only posts to this loop. Its weak pointer means a
    // stream does not keep alive a connection whose client has left.
    answer_.stream->when_ready([gate = shared_->gate, weak = weak_from_this(), wait] {
      const std::lock_guard lock(gate->mutex);
      if (!gate->open) return;
      if (auto self = weak.lock()) {
        net::post(self->stream_.get_executor(), [self, wait] { self->wait_over(wait, false); });
      }
    });
  }

  void wait_over(unsigned wait, bool timed_out) {
    // Cancelling a timer cannot recall a handler already queued, and an old wake can come during a
    // later wait. With wait_ at 5, a call numbered 4 stops here, and so does a second one numbered
    // 5, as waiting_ is false by then.
    if (!waiting_ || wait != wait_) return;
    waiting_ = false;
    timer_.cancel();
    if (timed_out) {
      write(framed(ReplyStream::keep_alive_piece(), false), &Connection::pump);
    } else {
      pump();
    }
  }

  void write(std::string bytes, void (Connection::*then)()) {
    // async_write reads this buffer until it completes, so the bytes live in a member. A second
    // write must not start before then: the next step runs only from the completion handler.
    out_ = std::move(bytes);
    beast::get_lowest_layer(stream_).expires_after(shared_->limits.write_timeout);
    net::async_write(stream_, net::buffer(out_),
                     [self = shared_from_this(), then](error_code error, std::size_t) {
                       beast::get_lowest_layer(self->stream_).expires_never();
                       if (error) return;
                       ((*self).*then)();
                     });
  }

  void finish_reply() {
    Served served{method_,       target_, answer_.status, answer_.rows,
                  answer_.bytes, {},      answer_.code,   {}};
    served.took = std::chrono::steady_clock::now() - started_;
    if (answer_.stream) {
      served.rows = answer_.stream->rows();
      served.bytes = bytes_;
      served.note = answer_.stream->msg();
      served.code = answer_.stream->code();
    }
    // Decided while the body is still there, but acted on after answer_ is cleared, so that the
    // trim finds the memory already freed.
    const bool large = std::max(served.bytes, answer_.body.size()) >= TRIM_AFTER_BYTES;
    // Also gives back the work's place before the next request is read. A stream has ended by now,
    // so the handover in the destructor is not needed.
    answer_ = HttpAnswer{};
    out_ = std::string();
    if (shared_->log) shared_->log(served);
    if (large && shared_->trim) shared_->trim->soon();
    if (keep_alive_) {
      read_request(shared_->limits.idle_timeout);
    } else {
      // The client gets one second to answer the TLS close, so one that has gone silent cannot
      // hold the connection open.
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(1));
      stream_.async_shutdown([self = shared_from_this()](error_code) {});
    }
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
  std::shared_ptr<Shared> shared_;
  std::string client_;
  std::unique_ptr<ClientLimits::Ticket> ticket_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::size_t served_ = 0;
  bool keep_alive_ = false;
  bool chunked_ = true;
  std::string method_;
  std::string target_;
  std::chrono::steady_clock::time_point started_;
  HttpAnswer answer_;
  std::size_t bytes_ = 0;
  std::string out_;
  unsigned wait_ = 0;
  bool waiting_ = false;
};

}  // namespace

// Splits before decoding, so an escaped '&' or '=' stays inside its name or value. In
// "a=1&&b&c=x=y", a is "1", the empty item is skipped, b has an empty value and c is "x=y", as
// only the first '=' divides.
Query read_query(std::string_view query) {
  Query out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    out.emplace(percent_decoded(item.substr(0, equals)),
                equals == std::string_view::npos ? std::string()
                                                 : percent_decoded(item.substr(equals + 1)));
  }
  return out;
}

struct HttpsServer::Impl {
  Impl(const std::string& cert_file, const std::string& key_file, ServerLimits limits,
       HttpHandler handler, ServedLog log, const std::string& client_ca_file)
      : tls(service::make_tls_context(cert_file, key_file, client_ca_file)),
        shared(std::make_shared<Shared>()),
        connections(ClientLimits::make(limits.connections, limits.connections_per_client)),
        acceptor(io),
        retry(io),
        trim(io) {
    unsigned threads = limits.threads;
    // hardware_concurrency() may return 0 when it cannot tell, which becomes 1 here; 16 becomes 8.
    // The thread in listen_after_bind() is one of these, so the loop below adds one context fewer.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    contexts.push_back(&io);
    for (unsigned i = 1; i < threads; ++i) {
      others.push_back(std::make_unique<net::io_context>(1));
      contexts.push_back(others.back().get());
    }
    shared->limits = limits;
    shared->handler = std::move(handler);
    shared->log = std::move(log);
    shared->trim = &trim;
  }

  ~Impl() {
    // Walks that go on after the server must no longer reach it.
    const std::lock_guard lock(shared->gate->mutex);
    shared->gate->open = false;
  }

  bool bind(const std::string& host, int port) {
    error_code error;
    // A literal address is used as it is. Another host goes through the resolver, which blocks,
    // and only the first endpoint found is tried.
    const net::ip::address address = net::ip::make_address(host, error);
    tcp::endpoint endpoint;
    if (!error) {
      endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    } else {
      tcp::resolver resolver(io);
      const auto found = resolver.resolve(host, std::to_string(port), error);
      if (error || found.empty()) return false;
      endpoint = found.begin()->endpoint();
    }
    acceptor.open(endpoint.protocol(), error);
    if (error) return false;
    // SO_REUSEADDR only, never SO_REUSEPORT: a port another server listens
    // on stays refused.
    acceptor.set_option(net::socket_base::reuse_address(true), error);
    acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
      acceptor.close();
      return false;
    }
    return true;
  }

  void accept() {
    // Each connection lives on one context, run by one thread: its handlers
    // never run at once, and no lock is shared between the threads.
    net::io_context& home = *contexts[next_context++ % contexts.size()];
    // This handler runs on the acceptor's loop while the new socket belongs to home. With 3
    // contexts, sockets go to 0, 1, 2, then 0 again.
    acceptor.async_accept(home, [this, &home](error_code error, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (error) {
        // Out of file descriptors: wait a moment rather than spin.
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](error_code) { accept(); });
        return;
      }
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      const std::string client = socket.remote_endpoint(ignored).address().to_string();
      ClientLimits::Taken taken = connections->take(client);
      if (taken.ticket) {
        auto connection = std::make_shared<Connection>(std::move(socket), tls, shared, client,
                                                       std::move(taken.ticket));
        net::post(home, [connection] { connection->start(); });
      }
      // Refused: the socket closes as it goes out of scope.
      accept();
    });
  }

  // The other threads' contexts, and the acceptor's, which serves
  // connections too. The acceptor's goes first: its pending accept holds a
  // socket of one of the others.
  std::vector<std::unique_ptr<net::io_context>> others;
  std::vector<net::io_context*> contexts;
  std::size_t next_context = 0;
  net::io_context io{1};
  ssl::context tls;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<ClientLimits> connections;
  tcp::acceptor acceptor;
  net::steady_timer retry;
  MemoryTrim trim;
  std::mutex state_mutex;
  bool stopped = false;
  std::atomic<bool> running = false;
};

HttpsServer::HttpsServer(const std::string& cert_file, const std::string& key_file,
                         ServerLimits limits, HttpHandler handler, ServedLog log,
                         const std::string& client_ca_file)
    : impl_(std::make_unique<Impl>(cert_file, key_file, limits, std::move(handler), std::move(log),
                                   client_ca_file)) {}

HttpsServer::~HttpsServer() {
  // This does not wait for the threads: listen_after_bind() still uses impl_, so it must have
  // returned before the object is destroyed.
  stop();
}

int HttpsServer::bind_to_any_port(const std::string& host) {
  if (!impl_->bind(host, 0)) return -1;
  return impl_->acceptor.local_endpoint().port();
}

bool HttpsServer::bind_to_port(const std::string& host, int port) {
  return impl_->bind(host, port);
}

// The calling thread runs the acceptor's loop itself. If stop() came first this returns at once;
// if it comes after the check, the contexts are already stopped and run() returns without waiting.
// Nothing restarts them, so a stopped server stays stopped.
void HttpsServer::listen_after_bind() {
  {
    const std::lock_guard lock(impl_->state_mutex);
    if (impl_->stopped || !impl_->acceptor.is_open()) return;
    impl_->running = true;
  }
  // Must come before run(): this context has no work guard, and the pending accept is what keeps
  // its loop going.
  impl_->accept();
  std::vector<std::thread> threads;
  for (const auto& context : impl_->others) {
    threads.emplace_back([&context] {
      // Runs until stop(), with or without connections.
      const auto busy = net::make_work_guard(*context);
      context->run();
    });
  }
  impl_->io.run();
  for (std::thread& thread : threads) thread.join();
  impl_->running = false;
}

void HttpsServer::stop() {
  const std::lock_guard lock(impl_->state_mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Ends the loops without running what is still queued. Pending handlers, and the connections
  // they own, go when the contexts are destroyed.
  for (net::io_context* context : impl_->contexts) context->stop();
}

bool HttpsServer::is_running() const {
  return impl_->running;
}

std::size_t HttpsServer::connections() const {
  return impl_->shared->open;
}

}  // namespace kd::candles
