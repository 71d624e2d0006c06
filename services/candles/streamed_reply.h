// The candle reply written as it is made: its head goes out at once, rows
// follow as the pages arrive, a space keeps the connection busy while none
// do, and the reply always ends as a complete JSON object.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "candles/fetch_coalescing.h"

struct z_stream_s;

namespace kd::candles {

// The bytes of one reply from a Flight:
//   {"data":[ROW,ROW,...],"code":"0","msg":""}
// "data" comes first because the reason in "msg" is known only when the
// last page has been asked for; a JSON object's members may come in any
// order.
class ReplyStream {
 public:
  // Between two pieces of the reply at most `keep_alive` passes: a space is
  // sent when no row arrived in that time.
  ReplyStream(std::shared_ptr<Flight> flight, std::chrono::milliseconds keep_alive);

  // The next piece: the head the first time, then rows, spaces, and at last
  // the tail. Empty once the reply has ended. Blocks up to `keep_alive`.
  std::string next();
  // The next piece without waiting: the head the first time, then the rows
  // that have arrived (at most `max_rows` of them) and, after the last, the
  // tail. Empty when no row has arrived since the last piece, or once the
  // reply has ended; a server then sends keep_alive_piece() when nothing
  // came for `keep_alive`.
  std::string poll(std::size_t max_rows);
  // Calls `wake` once (see Flight::notify_from) when poll() has something
  // new to give.
  void when_ready(std::function<void()> wake);
  // Calls `done` once when the work behind the reply has ended, whether or
  // not the reply is read on (see Flight::notify_from).
  void when_work_ends(std::function<void()> done);
  // Calls `keep` once with the whole reply (without keep-alive spaces) and
  // its rows when it ends with code "0" and no reason; the pieces are
  // gathered for it from the next one on.
  void keep_whole(std::function<void(std::string body, std::size_t rows)> keep);
  // The bytes that keep a waiting client from giving up: a space, which
  // JSON allows between any two of its tokens.
  static std::string keep_alive_piece() { return " "; }
  std::chrono::milliseconds keep_alive() const { return keep_alive_; }
  bool ended() const { return ended_; }
  // The rows sent so far.
  std::size_t rows() const { return rows_; }
  // The reply's code and msg once it has ended.
  const std::string& code() const { return code_; }
  const std::string& msg() const { return msg_; }

 private:
  // The text of the rows in `progress`, and the tail when it finished.
  std::string take(Flight::Progress& progress);

  std::shared_ptr<Flight> flight_;
  std::chrono::milliseconds keep_alive_;
  bool started_ = false;
  bool ended_ = false;
  std::size_t rows_ = 0;
  std::string code_;
  std::string msg_;
  std::function<void(std::string, std::size_t)> keep_;
  std::string whole_;
};

// gzip compression of a stream whose every piece reaches the reader at
// once (each is flushed), so keep-alive spaces are not held back.
class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The compressed bytes of `piece`; with `finish`, the gzip trailer too.
  std::string compress(std::string_view piece, bool finish);

 private:
  std::unique_ptr<z_stream_s> stream_;
};

}  // namespace kd::candles
