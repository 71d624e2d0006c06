/*
 * Writes a JSON reply piece by piece while a Flight is still gathering its rows, and can gzip
 * pieces as they come. A ReplyStream gives the opening text first, then rows, then the closing
 * code and message, after which it returns empty strings. next and poll differ in how they ask the
 * flight for progress, but both pass it through take, and rows_ is both the count written and the
 * position to read on from.
 */
#include "candles/streamed_reply.h"

#include <zlib.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kd::candles {
namespace {

std::string json_text(const std::string& text) {
  // Invalid UTF-8 is replaced rather than thrown on, so a bad message cannot stop the reply from
  // being closed.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ReplyStream::ReplyStream(std::shared_ptr<Flight> flight, std::chrono::milliseconds keep_alive)
    : flight_(std::move(flight)), keep_alive_(keep_alive) {}

std::string ReplyStream::next() {
  if (ended_) return {};
  std::string out;
  if (!started_) {
    started_ = true;
    out = R"({"data":[)";
    if (keep_) whole_ += out;
    // The head goes out before the first page has been asked for.
    return out;
  }
  Flight::Progress progress = flight_->wait_from(rows_, keep_alive_);
  out = take(progress);
  // A blank keeps the client from giving up while pages are fetched.
  if (out.empty() && !ended_) out = keep_alive_piece();
  return out;
}

std::string ReplyStream::poll(std::size_t max_rows) {
  if (ended_) return {};
  if (!started_) {
    started_ = true;
    if (keep_) whole_ += R"({"data":[)";
    return R"({"data":[)";
  }
  Flight::Progress progress = flight_->read_from(rows_, max_rows);
  return take(progress);
}

void ReplyStream::when_ready(std::function<void()> wake) {
  flight_->notify_from(rows_, std::move(wake));
}

void ReplyStream::when_work_ends(std::function<void()> done) {
  // No reply holds this many rows, so the position lies beyond any row that arrives.
  flight_->notify_from(std::numeric_limits<std::size_t>::max(), std::move(done));
}

std::string ReplyStream::take(Flight::Progress& progress) {
  std::string out;
  for (std::string& row : progress.rows) {
    // rows_ carries over between calls, so the comma is right across pieces too.
    if (rows_ > 0) out += ',';
    out += row;
    ++rows_;
  }
  if (progress.finished) {
    ended_ = true;
    code_ = progress.code;
    msg_ = progress.msg;
    out += R"(],"code":)" + json_text(code_) + R"(,"msg":)" + json_text(msg_) + "}";
  }
  // The kept copy is built here, before next adds any blank, so it holds the reply text alone.
  if (keep_) {
    whole_ += out;
    if (ended_) {
      // Moved out before the call, so it runs at most once; a reply ending in another code or with
      // a message is dropped.
      auto keep = std::move(keep_);
      keep_ = nullptr;
      if (code_ == "0" && msg_.empty()) keep(std::move(whole_), rows_);
      whole_.clear();
    }
  }
  return out;
}

void ReplyStream::keep_whole(std::function<void(std::string body, std::size_t rows)> keep) {
  keep_ = std::move(keep);
}

GzipStream::GzipStream() : stream_(std::make_unique<z_stream_s>()) {
  // 15 bits of window plus 16: a gzip wrapper rather than a zlib one.
  if (deflateInit2(stream_.get(), Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("cannot set up gzip compression");
  }
}

GzipStream::~GzipStream() {
  deflateEnd(stream_.get());
}

std::string GzipStream::compress(std::string_view piece, bool finish) {
  std::string out;
  stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  stream_->avail_in = static_cast<uInt>(piece.size());
  char buffer[16384];
  int result = Z_OK;
  // A full buffer may mean more output is waiting: 40000 bytes take three rounds, of 16384, 16384
  // and 7232.
  do {
    stream_->next_out = reinterpret_cast<Bytef*>(buffer);
    stream_->avail_out = sizeof buffer;
    // Z_SYNC_FLUSH pushes out all input so far, so the client can unpack each piece on arrival.
    // Z_FINISH writes the gzip trailer, so that call must be the last.
    result = deflate(stream_.get(), finish ? Z_FINISH : Z_SYNC_FLUSH);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("gzip compression failed");
    out.append(buffer, sizeof buffer - stream_->avail_out);
  } while (stream_->avail_out == 0 || (finish && result != Z_STREAM_END));
  return out;
}

}  // namespace kd::candles
