#include "candles/candle_server.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "candles/service_health.h"
#include "candles/streamed_reply.h"
#include "shell/strings.h"

namespace kd::candles {
namespace {

// The error codes of replies refused for load, in the exchange's words:
// too many requests, and a service busy for now.
constexpr const char* TOO_MANY_CODE = "50011";
constexpr const char* BUSY_CODE = "50001";

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// `body` as JSON, gzip-compressed when the client accepts it.
//
// The body is compressed at zlib's fastest level: for a candle list the
// default level is about four times the work for a reply only a tenth
// smaller, and the client waits for all of it.
HttpAnswer json_answer(const HttpRequest& request, int status, std::string body,
                       std::optional<std::size_t> rows, std::string code) {
  HttpAnswer answer;
  answer.status = status;
  answer.code = std::move(code);
  answer.rows = rows;
  answer.bytes = body.size();
  answer.headers.emplace_back("Vary", "Accept-Encoding");
  if (!body.empty() && accepts_gzip(request.accept_encoding)) {
    body = gzip_fast(body);
    answer.headers.emplace_back("Content-Encoding", "gzip");
  }
  answer.body = std::move(body);
  return answer;
}

// A refusal for load, with the reason and a hint of when to try again.
HttpAnswer busy_answer(const HttpRequest& request, Limited refusal) {
  const bool mine = refusal == Limited::kPerClient;
  HttpAnswer answer = json_answer(
      request, mine ? 429 : 503,
      error_body(mine ? "too many candle requests at once from this address; try again when one "
                        "has finished"
                      : "the candle service is busy with other requests; try again in a moment",
                 mine ? TOO_MANY_CODE : BUSY_CODE),
      std::nullopt, mine ? TOO_MANY_CODE : BUSY_CODE);
  answer.headers.emplace_back("Retry-After", "1");
  return answer;
}

// The rows of `flight` as ReplyStream makes them, gzip-compressed piece by
// piece (each piece flushed, so keep-alive spaces are not held back) when
// the client accepts it.
HttpAnswer streamed_answer(const HttpRequest& request, std::shared_ptr<Flight> flight,
                           std::chrono::milliseconds keep_alive) {
  HttpAnswer answer;
  answer.content_type = "application/json; charset=utf-8";
  answer.headers.emplace_back("Vary", "Accept-Encoding");
  if (accepts_gzip(request.accept_encoding)) {
    answer.headers.emplace_back("Content-Encoding", "gzip");
    answer.gzip = std::make_shared<GzipStream>();
  }
  answer.stream = std::make_shared<ReplyStream>(std::move(flight), keep_alive);
  return answer;
}

// A reply that no cache keeps: the state of the service now.
HttpAnswer state_answer(int status, std::string content_type, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.content_type = std::move(content_type);
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.bytes = body.size();
  answer.body = std::move(body);
  return answer;
}

// GET /healthz: the store and the exchange of `market`, or, without one,
// the generator, which always answers.
HttpAnswer health(MarketSource* market) {
  if (market == nullptr) {
    HealthAnswer health = health_answer(std::nullopt, {}, now_ms());
    return state_answer(health.status, "application/json", std::move(health.body));
  }
  const MarketSource::Standing standing = market->standing();
  const CandleStore& store = market->store();
  const HealthAnswer health =
      health_answer(StoreStanding{dynamic_cast<const NoStore*>(&store) == nullptr, store.fault()},
                    {ExchangeStanding{std::string(market->exchange().name()),
                                      std::string(market->exchange().title()), standing.down,
                                      standing.barred_until_ms}},
                    standing.at_ms);
  return state_answer(health.status, "application/json", health.body);
}

// GET /metrics: what `metrics` counted, with the state of `market` now.
HttpAnswer metrics_answer(ServiceMetrics& metrics, MarketSource* market) {
  if (market != nullptr) {
    const MarketSource::Standing standing = market->standing();
    metrics.exchange_state(market->exchange().name(), !standing.down,
                           standing.barred_until_ms.has_value());
    metrics.store_state(market->store().fault().empty());
  }
  return state_answer(200, "text/plain; version=0.0.4; charset=utf-8", metrics.render());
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

std::unique_ptr<HttpsServer> make_server(const ServerConfig& config, RequestLog log) {
  auto walks = ClientLimits::make(config.limits.walks, config.limits.walks_per_client);
  // A fixed reply is compressed once, not for every request.
  std::shared_ptr<const std::string> fixed_packed;
  if (config.service.fixed_body && !config.service.fixed_body->empty()) {
    fixed_packed = std::make_shared<const std::string>(gzip_fast(*config.service.fixed_body));
  }
  HttpHandler handler = [service = config.service, market = config.market,
                         keep_alive = config.keep_alive, walks, fixed_packed,
                         metrics = config.metrics](const HttpRequest& request) -> HttpAnswer {
    if (metrics != nullptr) metrics->requested(request.path);
    if (request.method == "GET" && request.path == "/healthz") return health(market.get());
    if (request.method == "GET" && request.path == "/metrics" && metrics != nullptr) {
      return metrics_answer(*metrics, market.get());
    }
    if (request.path != "/csv/coin" || request.method != "GET") {
      HttpAnswer missing;
      missing.status = 404;
      missing.content_type = "text/plain";
      return missing;
    }
    if (fixed_packed && accepts_gzip(request.accept_encoding)) {
      HttpAnswer answer;
      answer.bytes = service.fixed_body->size();
      answer.headers = {{"Vary", "Accept-Encoding"}, {"Content-Encoding", "gzip"}};
      answer.body = *fixed_packed;
      return answer;  // its code is the file's, unknown here
    }
    if (!market) {
      Reply reply = answer_candles(request.query, service, now_ms());
      const char* code = service.fixed_body ? "" : reply.status == 200 ? "0" : BAD_REQUEST_CODE;
      return json_answer(request, reply.status, std::move(reply.body), reply.rows, code);
    }
    // A warm reply kept whole needs no walk, so it takes no walk's place.
    if (auto warm = market->warm_reply(request.query)) {
      HttpAnswer answer;
      answer.content_type = "application/json; charset=utf-8";
      answer.headers.emplace_back("Vary", "Accept-Encoding");
      answer.rows = warm->rows;
      answer.bytes = warm->plain->size();
      answer.code = std::string("0");  // only replies that ended well are kept
      if (accepts_gzip(request.accept_encoding)) {
        answer.headers.emplace_back("Content-Encoding", "gzip");
        answer.body = *warm->packed;
      } else {
        answer.body = *warm->plain;
      }
      return answer;
    }
    ClientLimits::Taken place = walks->take(request.client);
    if (!place.ticket) return busy_answer(request, place.refusal);
    MarketSource::Answer answer = market->answer(request.query);
    if (answer.refusal) {
      return json_answer(request, answer.refusal->status, std::move(answer.refusal->body),
                         std::nullopt, BAD_REQUEST_CODE);
    }
    HttpAnswer streamed = streamed_answer(request, std::move(answer.flight), keep_alive);
    if (answer.keep) streamed.stream->keep_whole(std::move(answer.keep));
    streamed.work = std::move(place.ticket);
    return streamed;
  };
  ServedLog served_log;
  if (log || config.metrics != nullptr) {
    served_log = [log = std::move(log), metrics = config.metrics](const Served& served) {
      if (metrics != nullptr) {
        metrics->replied(std::string_view(served.target).substr(0, served.target.find('?')),
                         served.status, served.code, served.took);
      }
      if (!log) return;
      std::string line =
          log_line(served.method, served.target, served.status, served.rows, served.bytes);
      if (!served.note.empty()) line += " (" + served.note + ")";
      log(line);
    };
  }
  return std::make_unique<HttpsServer>(config.cert_file, config.key_file, config.limits,
                                       std::move(handler), std::move(served_log),
                                       config.client_ca_file);
}

}  // namespace kd::candles
