#include "chat/analyst.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "chat/prose.h"
#include "chat/text_pieces.h"
#include "market/candle_table.h"
#include "market/forming_candle.h"
#include "market/indicators.h"

namespace kd::chat {
namespace {

using market::CandleSeries;

// True when the text has Chinese characters and no Japanese kana or Korean
// hangul, so a reply in Chinese suits it.
bool reads_as_chinese(std::string_view text) {
  bool han = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_char_length(text, pos);
    std::uint32_t code = 0;
    // The ranges tested below are all encoded in three bytes, so other lengths keep code 0, which
    // matches none. For example, E4 B8 AD gives 0x4000 + 0xE00 + 0x2D = 0x4E2D, a Han character.
    if (length == 3) {
      code = (static_cast<unsigned char>(text[pos]) & 0x0F) << 12 |
             (static_cast<unsigned char>(text[pos + 1]) & 0x3F) << 6 |
             (static_cast<unsigned char>(text[pos + 2]) & 0x3F);
    }
    pos += length;
    if (code >= 0x4E00 && code <= 0x9FFF) han = true;
    // One kana or hangul settles the answer, but a Han character does not, because kana may still
    // follow it; so han is returned only after the loop.
    if ((code >= 0x3040 && code <= 0x30FF) || (code >= 0xAC00 && code <= 0xD7AF)) return false;
  }
  return han;
}

}  // namespace

std::string analyst_answer(std::string_view user_message) {
  if (std::optional<CandleSeries> series = market::find_candles(user_message)) {
    // The message names its file when the program sent it; the name tells
    // whether the newest candle was forming at the download.
    const market::ClosedCandles parted =
        market::without_forming(std::move(*series), market::find_candle_file_name(user_message));
    return write_reading(market::read_series(parted.closed), parted.forming);
  }
  if (reads_as_chinese(user_message)) {
    return "抱歉，您的消息中没有找到K线数据。请发送K线CSV（表头如 "
           "时间,开盘,最高,最低,收盘,成交量,"
           "成交额，其后每行一根K线，最新的在前），我会为您分析。\n";
  }
  return "Sorry, I could not find any candle data in your message. Please send the K-line CSV "
         "(a header such as time,open,high,low,close,volume,amount, then one row per candle, "
         "newest first) and I will analyze it.\n";
}

}  // namespace kd::chat
