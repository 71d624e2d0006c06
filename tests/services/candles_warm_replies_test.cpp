// Warm replies kept whole: given only while they carry the freshest candles
// not yet closed, bounded in bytes, given back when idle, and the same bytes
// as the streamed reply once decoded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "candles/candle_generator.h"
#include "candles/market_source.h"
#include "candles/okx_exchange.h"
#include "candles/sqlite_store.h"
#include "candles/streamed_reply.h"
#include "candles/upstream_fetch.h"
#include "candles/warm_replies.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"

namespace kd::candles {
namespace {

std::string gunzip(const std::string& packed) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[16384];
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
  return out;
}

FormingCandles::Entry forming(std::int64_t start, const std::string& close) {
  return {start, start + 1000, {{start, "[\"" + std::to_string(start) + "\",\"" + close + "\"]"}}};
}

TEST(WarmReplyCache, GivenWhileItsFormingCandlesAreTheFreshestBoundedAndGivenBackWhenIdle) {
  const std::string body(4000, 'x');
  WarmReplies cache;
  cache.put("a|1000", forming(60'000, "1.5"), body, 7, 0);
  const auto hit = cache.find("a|1000", forming(60'000, "1.5"), 10);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit->plain, body);
  EXPECT_EQ(gunzip(*hit->packed), body);
  EXPECT_EQ(hit->rows, 7u);
  EXPECT_FALSE(cache.find("a|999", forming(60'000, "1.5"), 10));

  // The forming candle changed, or a new candle closed: the reply is
  // dropped, and not given again for the old candles either.
  struct Case {
    const char* what;
    FormingCandles::Entry now;
  };
  for (const Case& c : {Case{"forming candle changed", forming(60'000, "1.6")},
                        Case{"a new candle closed", forming(120'000, "1.5")},
                        Case{"the exchange marks two forming",
                             {60'000, 1000, {{120'000, "[]"}, {60'000, "[]"}}}}}) {
    SCOPED_TRACE(c.what);
    cache.put("a|1000", forming(60'000, "1.5"), body, 7, 0);
    EXPECT_FALSE(cache.find("a|1000", c.now, 10));
    EXPECT_FALSE(cache.find("a|1000", forming(60'000, "1.5"), 10));
    EXPECT_EQ(cache.bytes(), 0u);
  }

  // Bounded: the least recently given goes first; one larger than the whole
  // cap is not kept.
  cache.put("a", forming(0, "1"), body, 1, 0);
  const std::size_t one = cache.bytes();
  WarmReplies small(2 * one);
  small.put("a", forming(0, "1"), body, 1, 0);
  small.put("b", forming(0, "1"), body, 1, 1);
  ASSERT_TRUE(small.find("a", forming(0, "1"), 2));
  small.put("c", forming(0, "1"), body, 1, 3);
  EXPECT_TRUE(small.find("a", forming(0, "1"), 4));
  EXPECT_FALSE(small.find("b", forming(0, "1"), 4));
  EXPECT_TRUE(small.find("c", forming(0, "1"), 4));
  EXPECT_LE(small.bytes(), 2 * one);
  small.put("huge", forming(0, "1"), std::string(3 * one, 'y') + body, 1, 5);
  EXPECT_FALSE(small.find("huge", forming(0, "1"), 6));
  EXPECT_EQ(small.size(), 2u);

  // Given back once nobody asked for it a while.
  small.drop_idle(4 + 999, 1000);
  EXPECT_EQ(small.size(), 2u);
  small.drop_idle(4 + 1000, 1000);
  EXPECT_EQ(small.size(), 0u);
  EXPECT_EQ(small.bytes(), 0u);
}

TEST(WarmReplyCache, AMarketSourceKeepsTheStreamedBytesUntilTheFormingCandleChanges) {
  const Interval& minute = *find_interval("1m");
  const std::int64_t last = candle_start(minute, candle_index(minute, system_clock().now_ms()));
  auto history = test::fake_history(last, 60'000, 1500);
  test::TempDir dir;
  test::FakeExchange fake("BTC-USDT", history);
  const std::string origin = fake.serve();
  MarketSource source({&okx_exchange(), origin, "", make_http_fetch(""),
                       std::make_shared<SqliteStore>(dir.path() / "c.sqlite"), &system_clock(),
                       DEFAULT_CAP, true});
  const Query query = {{"instId", "BTC-USDT"}, {"bar", "1m"}, {"limit", "1000"}};
  const auto streamed = [&] {
    MarketSource::Answer answer = source.answer(query);
    ReplyStream stream(answer.flight, std::chrono::milliseconds(100));
    if (answer.keep) stream.keep_whole(std::move(answer.keep));
    std::string reply;
    while (!stream.ended()) {
      const std::string piece = stream.next();
      // Keep-alive spaces aside, which only a waiting reader gets.
      if (piece != ReplyStream::keep_alive_piece()) reply += piece;
    }
    return reply;
  };
  streamed();  // cold: the forming candle was not known when it started
  EXPECT_FALSE(source.warm_reply(query));
  const std::string warm = streamed();
  const auto kept = source.warm_reply(query);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->plain, warm);
  EXPECT_EQ(gunzip(*kept->packed), warm);
  EXPECT_EQ(kept->rows, 1000u);
  EXPECT_FALSE(source.warm_reply({{"instId", "BTC-USDT"}, {"bar", "1m"}, {"limit", "999"}}));
  const std::size_t calls = fake.calls();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(source.warm_reply(query));
  EXPECT_EQ(fake.calls(), calls);

  // The forming candle moves on the exchange; once the background refresh
  // has seen it, the kept reply is no longer given, and the next streamed
  // one (carrying the new close) is kept in its place.
  ASSERT_NE(history.back().close, history.back().open);
  history.back().close = history.back().open;
  fake.set_history(history);
  bool dropped = false;
  for (int i = 0; i < 200 && !dropped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dropped = !source.warm_reply(query);
  }
  ASSERT_TRUE(dropped);
  const std::string fresh = streamed();
  EXPECT_NE(fresh, warm);
  const auto data = nlohmann::json::parse(fresh).at("data");
  EXPECT_EQ(data.at(0).at(4), history.back().open);
  const auto again = source.warm_reply(query);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->plain, fresh);

  // Once a refresh finds the exchange down, no kept reply is given: the next
  // reply comes from the store and names the reason.
  for (int i = 0; i < 100; ++i) fake.queue({503, "Service Unavailable", {}, 0});
  bool down = false;
  for (int i = 0; i < 200 && !down; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    down = !source.warm_reply(query);
  }
  ASSERT_TRUE(down);
  const auto while_down = nlohmann::json::parse(streamed());
  EXPECT_EQ(while_down.at("data").size(), 1000u);
  EXPECT_NE(while_down.at("msg").get<std::string>(), "");
}

}  // namespace
}  // namespace kd::candles
