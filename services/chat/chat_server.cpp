#include "chat/chat_server.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "chat/text_pieces.h"
#include "common/tls_server.h"

namespace kd::chat {
namespace {

constexpr std::size_t LOGGED_CHARS = 120;

// The model and pieces of the answer the current worker thread is sending.
// The handler, a streamed answer's content provider and the logger all run on
// the worker thread of the request, in that order, so this carries the
// figures from one to the next without touching the response.
struct Answered {
  std::string model;
  std::size_t pieces = 0;
};
thread_local Answered answered;

// The pieces and progress of one streamed answer.
struct Stream {
  std::vector<std::string> events;
  std::size_t pieces = 0;  // events 1 to `pieces` carry the answer's pieces
  std::size_t next = 0;    // the event to send next
};

Stamp new_stamp() {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
  Stamp stamp;
  stamp.id = "chatcmpl-";
  for (int i = 0; i < 24; ++i) stamp.id += ALPHABET[pick(random)];
  using namespace std::chrono;
  stamp.created = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  return stamp;
}

// The client's text for a log line: control characters as '?', and cut
// after LOGGED_CHARS characters, so one line stays one short line.
std::string loggable(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++chars) {
    const std::size_t length = utf8_char_length(text, pos);
    if (chars == LOGGED_CHARS) return out + "...";
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (length == 1 && (byte < 0x20 || byte >= 0x7f)) {
      out += '?';
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace

// Shared by the server and the streams it sends, so that stop() can cut the
// pause before a stream's next event short.
struct ChatServer::Pace {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::chrono::milliseconds delay{0};

  // Waits for the pause between two events; false when the server stops.
  bool wait() {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, delay, [this] { return stopping; });
  }
  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
  }
};

std::string log_line(std::string_view method, std::string_view path, int status,
                     std::string_view model, std::size_t pieces) {
  std::string line = loggable(method);
  line += ' ';
  line += loggable(path);
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  line += model.empty() ? "-" : loggable(model);
  line += ' ';
  line += std::to_string(pieces);
  line += pieces == 1 ? " piece" : " pieces";
  return line;
}

ChatServer::ChatServer(const ServerConfig& config, RequestLog log)
    : pace_(std::make_shared<Pace>()) {
  pace_->delay = config.delay;
  if (config.cert_file.empty() != config.key_file.empty()) {
    throw std::runtime_error(
        "HTTPS needs both a certificate and its key (--cert and --key), or neither for HTTP");
  }
  tls_ = !config.cert_file.empty();
  if (tls_) {
    server_ = service::make_tls_server(config.cert_file, config.key_file);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Idle kept-alive connections hold up stop(), so they are closed soon.
  server_->set_keep_alive_timeout(1);
  // Each piece of a stream goes out at once rather than waiting to be
  // merged with the next ones.
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(MAX_REQUEST_BYTES);

  const auto serve = [options = config.service, pace = pace_](const httplib::Request& request,
                                                              httplib::Response& response) {
    Reply reply = answer_request(
        {request.method, request.path, request.get_header_value("Authorization"), request.body},
        options, new_stamp());
    answered = {reply.model, reply.events ? 0 : reply.pieces};
    response.status = reply.status;
    std::string content_type = "application/json";
    for (const auto& [name, value] : reply.headers) {
      if (name == "Content-Type") {
        content_type = value;
      } else {
        response.set_header(name, value);
      }
    }
    if (!reply.events) {
      response.set_content(std::move(reply.body), content_type);
      return;
    }
    auto stream = std::make_shared<Stream>(Stream{std::move(*reply.events), reply.pieces, 0});
    response.set_chunked_content_provider(content_type,
                                          [stream, pace](std::size_t, httplib::DataSink& sink) {
                                            if (stream->next == stream->events.size()) {
                                              sink.done();
                                              return true;
                                            }
                                            if (stream->next > 0 && !pace->wait()) return false;
                                            const std::string& event = stream->events[stream->next];
                                            if (!sink.write(event.data(), event.size()))
                                              return false;
                                            if (stream->next >= 1 && stream->next <= stream->pieces)
                                              ++answered.pieces;
                                            ++stream->next;
                                            return true;
                                          });
  };
  server_->Post("/v1/chat/completions", serve);
  server_->Get("/v1/models", serve);
  // Errors that reach no handler have an empty body: other paths (an
  // unknown route ends as 404) get the service's own answer, and requests
  // the HTTP layer refused get a body in the API's error shape too.
  httplib::Server::HandlerWithResponse other = [serve](const httplib::Request& request,
                                                       httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (response.status == 404) {
      serve(request, response);
    } else {
      Reply reply = refused_request(response.status);
      response.set_content(std::move(reply.body), "application/json");
    }
    return httplib::Server::HandlerResponse::Handled;
  };
  server_->set_error_handler(std::move(other));
  server_->set_logger([log = std::move(log)](const httplib::Request& request,
                                             const httplib::Response& response) {
    const Answered figures = std::move(answered);
    answered = {};
    if (log)
      log(log_line(request.method, request.path, response.status, figures.model, figures.pieces));
  });
}

ChatServer::~ChatServer() = default;

int ChatServer::bind(const std::string& host, int port) {
  return service::bind_server(*server_, host, port);
}

void ChatServer::listen() {
  server_->listen_after_bind();
}

void ChatServer::stop() {
  pace_->stop();
  server_->stop();
}

bool ChatServer::is_running() const {
  return server_->is_running();
}

}  // namespace kd::chat
