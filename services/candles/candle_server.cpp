#include "candles/candle_server.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "candles/streamed_reply.h"
#include "common/tls_server.h"
#include "shell/strings.h"

namespace kd::candles {
namespace {

// What the current worker thread just answered with, for the request log.
// The logger runs on the same thread right after the handler, so this
// carries the figures from one to the other without touching the response.
struct Answered {
  std::optional<std::size_t> rows;  // candles in a candle list
  std::size_t bytes = 0;            // the body before any content encoding
  std::string note;                 // the reason a streamed reply gave, if any
};
thread_local std::optional<Answered> answered;

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Sends `body` as JSON, gzip-compressed when the client accepts it.
//
// The body is compressed here, at zlib's fastest level, rather than by
// httplib, which uses the default level: for a candle list that is about
// four times the work for a reply only a tenth smaller, and the client waits
// for all of it. httplib would also compress for a client that refuses gzip
// ("gzip;q=0") and use brotli, slower still, for one that names it. A body
// given with its length is sent exactly as provided, so httplib leaves it
// alone.
void send_json(const httplib::Request& request, httplib::Response& response, std::string body) {
  response.set_header("Vary", "Accept-Encoding");
  if (body.empty()) {
    response.set_content(std::string(), "application/json");  // nothing to compress
    return;
  }
  if (accepts_gzip(request.get_header_value("Accept-Encoding"))) {
    body = gzip_fast(body);
    response.set_header("Content-Encoding", "gzip");
  }
  auto sent = std::make_shared<const std::string>(std::move(body));
  response.set_content_provider(
      sent->size(), "application/json",
      [sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(sent->data() + offset, std::min(length, sent->size() - offset));
      });
}

// Streams the rows of `flight` as ReplyStream makes them, gzip-compressed
// piece by piece when the client accepts it.
void send_streamed(const httplib::Request& request, httplib::Response& response,
                   std::shared_ptr<Flight> flight, std::chrono::milliseconds keep_alive) {
  response.set_header("Vary", "Accept-Encoding");
  const bool gzip = accepts_gzip(request.get_header_value("Accept-Encoding"));
  if (gzip) response.set_header("Content-Encoding", "gzip");
  auto reply = std::make_shared<ReplyStream>(std::move(flight), keep_alive);
  auto compressor = gzip ? std::make_shared<GzipStream>() : nullptr;
  auto bytes = std::make_shared<std::size_t>(0);
  // httplib compresses chunked replies of "application/json" itself, but
  // without flushing each piece, which would hold keep-alive spaces back;
  // it leaves any other type alone.
  response.set_chunked_content_provider(
      "application/json; charset=utf-8",
      [reply, compressor, bytes](std::size_t, httplib::DataSink& sink) {
        std::string piece = reply->next();
        *bytes += piece.size();
        if (compressor) piece = compressor->compress(piece, reply->ended());
        if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
        if (reply->ended()) {
          answered = Answered{reply->rows(), *bytes, reply->msg()};
          sink.done();
        }
        return true;
      });
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    if (!equal_ignoring_case(trim(item.substr(0, semicolon)), "gzip")) continue;
    if (semicolon == std::string_view::npos) return true;
    // "gzip;q=0", "gzip; q=0.000": the client refuses it.
    std::string_view weight = trim(item.substr(semicolon + 1));
    if (!weight.starts_with("q=") && !weight.starts_with("Q=")) return true;
    weight.remove_prefix(2);
    return weight.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

std::string gzip_fast(std::string_view data) {
  z_stream stream{};
  // 15 bits of window plus 16: a gzip wrapper rather than a zlib one.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("cannot set up gzip compression");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for the whole stream, so one call finishes it.
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  return out;
}

std::string log_line(std::string_view method, std::string_view target, int status,
                     std::optional<std::size_t> rows, std::size_t bytes) {
  std::string line(method);
  line += ' ';
  line += target;
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  line += rows ? std::to_string(*rows) + " rows" : std::to_string(bytes) + " bytes";
  return line;
}

std::unique_ptr<httplib::SSLServer> make_server(const ServerConfig& config, RequestLog log) {
  auto server = service::make_tls_server(config.cert_file, config.key_file);
  // Idle kept-alive connections hold up stop(), so they are closed soon.
  server->set_keep_alive_timeout(1);
  // A reply goes out in several writes (the TLS session tickets, the head,
  // the body). With Nagle's algorithm each small write after the first
  // waits for the client's acknowledgement, which a client delays by up to
  // 40 ms: longer than making a reply of a thousand candles.
  server->set_tcp_nodelay(true);

  server->Get("/csv/coin",
              [service = config.service, market = config.market, keep_alive = config.keep_alive](
                  const httplib::Request& request, httplib::Response& response) {
                if (market) {
                  MarketSource::Answer answer = market->answer(request.params);
                  if (!answer.refusal) {
                    send_streamed(request, response, std::move(answer.flight), keep_alive);
                    return;
                  }
                  response.status = answer.refusal->status;
                  answered = Answered{std::nullopt, answer.refusal->body.size(), {}};
                  send_json(request, response, std::move(answer.refusal->body));
                  return;
                }
                Reply reply = answer_candles(request.params, service, now_ms());
                response.status = reply.status;
                answered = Answered{reply.rows, reply.body.size(), {}};
                send_json(request, response, std::move(reply.body));
              });
  server->set_logger(
      [log = std::move(log)](const httplib::Request& request, const httplib::Response& response) {
        std::optional<Answered> figures;
        if (request.path == "/csv/coin") figures = answered;
        answered.reset();
        if (!log) return;
        std::string line = log_line(request.method, request.target, response.status,
                                    figures ? figures->rows : std::nullopt,
                                    figures ? figures->bytes : response.body.size());
        if (figures && !figures->note.empty()) line += " (" + figures->note + ")";
        log(line);
      });
  return server;
}

}  // namespace kd::candles
