// The model behind the local chat service, "klinedesk-analyst": it finds the
// candle CSV in a chat message and computes the figures of a technical
// reading with the program's own market library (market/candle_table.h,
// market/indicators.h), and writes them out (prose.h). Everything
// is pure: the same message always gives the same answer, so tests call it
// directly.
#pragma once

#include <string>
#include <string_view>

namespace kd::chat {

// The model's whole answer to a user message: the written reading of its
// candles, or a short polite answer saying that no candle data was found
// (in Chinese when the message reads as Chinese). When the message names a
// candle file (market::find_candle_file_name, as the program's request
// does) whose newest candle was still forming at its download, the figures
// are read from the closed candles only and the reading names the forming
// one. The name, not the clock, decides: the rows of a file downloaded
// long ago are no less partial now than they were then.
std::string analyst_answer(std::string_view user_message);

}  // namespace kd::chat
