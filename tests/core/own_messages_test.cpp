// The failure sentences that KlineDesk writes itself follow the interface
// language, while what a library, the system or a service says, and the
// values quoted (paths, URLs, texts from a reply), are kept as given.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/chat_client.h"
#include "net/chat_stream.h"
#include "net/https_client.h"
#include "shell/files.h"
#include "shell/texts.h"
#include "support/failure_of.h"
#include "support/scoped_language.h"
#include "support/temp_dir.h"
#include "workflow/analysis.h"
#include "workflow/candle_reply_reader.h"

namespace kd {
namespace {

using test::failure_of;

TEST(OwnMessagesTest, FailuresOfEveryLayerSpeakTheInterfaceLanguageAndKeepTheirDetail) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string missing = (dir.path() / "missing.pem").string();
  const std::string key = "sk-0123456789abcdef0123";
  struct Case {
    const char* layer;
    const char* language;
    std::function<void()> fails;
    std::string sentence;  // the translated sentence, its value filled in
    std::string detail;    // what must come through untouched
    std::string hidden;    // what must not appear; "" for nothing
  };
  const std::vector<Case> cases = {
      {"file", "zh", [&] { read_file(folder); }, tr_in("zh", "not_regular_file"), folder, ""},
      {"candle reply", "ja", [] { parse_candle_reply(R"({"data": [[1, 2)"); },
       tr_in("ja", "reply_not_json"), "syntax error", ""},
      {"candle row", "de",
       [] {
         parse_candle_reply(R"({"data": [["12a", "1", "2", "3", "4", "5", "6", "7"]]})").time_ms(0);
       },
       fill(tr_in("de", "time_not_integer"), "\"12a\""), fill(tr_in("de", "candle_row"), "1"), ""},
      {"chat stream", "ar",
       [] {
         ChatStreamReader reader([](const std::string&) {});
         reader.feed("data: [1, 2]\n\n");
       },
       tr_in("ar", "chat_event_not_object"), "[1, 2]", ""},
      {"config record", "ru",
       [] {
         chat_settings({{"API_KEY", 5}, {"BASE_URL", "https://h"}});
       },
       fill(tr_in("ru", "config_not_text"), "API_KEY"), "API_KEY", ""},
      {"chat settings", "ko",
       [&] {
         ChatClient::create({key, "ftp://" + key}).endpoint();
       },
       tr_in("ko", "base_url_not_http"), "\"ftp://sk-...0123\"", key},
      {"https", "fr",
       [&] {
         HttpsOptions options;
         options.extra_ca_file = missing;
         https_get("https://localhost:1/", options);
       },
       fill(tr_in("fr", "cannot_read_certificates"), missing), "No such file or directory", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    std::string message;
    {
      test::ScopedLanguage language(c.language);
      message = failure_of(c.fails);
    }
    EXPECT_NE(message.find(c.sentence), std::string::npos) << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    if (!c.hidden.empty()) {
      EXPECT_EQ(message.find(c.hidden), std::string::npos) << message;
    }
  }
}

// The network layer's details and the services' lines are English whatever
// the interface language, and their file words are the program's English
// texts.
TEST(OwnMessagesTest, EnglishFileWordsAreTheEnglishTextsInEveryLanguage) {
  EXPECT_EQ(ENGLISH_FILE_WORDS.cannot_open, tr_in("en", "cannot_open_file"));
  EXPECT_EQ(ENGLISH_FILE_WORDS.cannot_read, tr_in("en", "cannot_read_file"));
  EXPECT_EQ(ENGLISH_FILE_WORDS.not_regular, tr_in("en", "not_regular_file"));
  EXPECT_EQ(ENGLISH_FILE_WORDS.larger_than_bytes, tr_in("en", "larger_than_bytes"));
  test::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string small = (dir.path() / "small").string();
  test::write_file(small, "12345");
  test::ScopedLanguage language("zh");
  const auto english = [](const std::string& path, std::size_t max_bytes) {
    return failure_of([&] { read_file(path, max_bytes, ENGLISH_FILE_WORDS); });
  };
  EXPECT_EQ(english(folder, 10), "cannot read " + folder + ": not a regular file");
  EXPECT_EQ(english(small, 4), "cannot read " + small + ": larger than 4 bytes");
  EXPECT_EQ(english(folder + "/missing", 10),
            "cannot open " + folder + "/missing: No such file or directory");
}

}  // namespace
}  // namespace kd
