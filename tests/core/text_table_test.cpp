#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/texts.h"

namespace kd {
namespace {

// Restores the current language after each test.
class TextTableTest : public ::testing::Test {
 protected:
  void TearDown() override { CURRENT_LANG.set("zh"); }
};

std::size_t count(const std::string_view text, const std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(TextTableTest, ElevenLanguagesInMenuOrderWithTheSameKeysInTableOrder) {
  const std::vector<std::string_view> codes = {"zh", "en", "ja", "ko", "fr", "de",
                                               "es", "ru", "ar", "pt", "it"};
  ASSERT_EQ(LANGUAGES.size(), codes.size());
  const auto& reference = LANGUAGES[0].texts;
  // 69 rows, the seven progress and console texts, ten of the chart, seven
  // of cut or empty answers and of a position file that is config.json, the
  // eight lines of the digest and its two for a file whose newest candle was
  // forming, the warnings of a file too long for the model (with the digest
  // and without one) and the digest option, eleven failure sentences of KlineDesk's own, then
  // 45 more of them: the reasons and checks of files, candle replies and
  // rows, chat streams, the chat configuration, HTTPS requests and the library
  // they load, and eleven of
  // the candle service: its notice on the candles it sent, one named in the
  // environment, the client certificate and key named there (one without the
  // other, a key that cannot be read, is open to others, holds no key or not
  // the certificate's, a service that asks for a certificate and one that
  // refuses it), and what to do when it cannot be reached or asks for a
  // certificate; then the warning of an answer stopped at
  // its size and the last line of a report saved before its answer was complete; then the four
  // kinds of fault the chart mends in a file, for its status line; what the chart shows while it
  // reads its file, then its newest-candle entry, its bands, its three scales, the word for a
  // forming candle and why its choices were not kept; the console warning that no installed font
  // covers the interface language; then the chart's Save image and Follow live: the Ctrl key's
  // name, their two menu entries and their part of the help line, the window that cannot be read
  // from the screen, and the four things the live status line says (asking, updated, cannot
  // update, a name that does not say).
  EXPECT_EQ(reference.size(), 197u);
  std::set<std::string_view> unique;
  for (const auto& entry : reference) unique.insert(entry.key);
  EXPECT_EQ(unique.size(), reference.size()) << "a key appears twice";
  EXPECT_EQ(reference.front().key, "title");
  EXPECT_EQ(reference[68].key, "ai_analysis_result");

  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    const Language& language = LANGUAGES[i];
    EXPECT_EQ(language.code, codes[i]);
    ASSERT_EQ(language.texts.size(), reference.size()) << language.code;
    for (std::size_t k = 0; k < reference.size(); ++k) {
      EXPECT_EQ(language.texts[k].key, reference[k].key) << language.code << " row " << k;
    }
  }
}

// What every translation must keep from the English text: the insertion
// place, the line breaks and the fixed marks.
TEST_F(TextTableTest, TranslationsKeepPlaceholdersBreaksAndMarks) {
  const Language& english = LANGUAGES[1];
  for (const Language& language : LANGUAGES) {
    for (std::size_t k = 0; k < english.texts.size(); ++k) {
      std::string_view en = english.texts[k].text;
      std::string_view text = language.texts[k].text;
      SCOPED_TRACE(std::string(language.code) + ":" + std::string(english.texts[k].key));
      EXPECT_FALSE(text.empty());
      for (std::string_view mark : {"{}", "\n", ">>>", "<<<", "!!!", "⚙"}) {
        EXPECT_EQ(count(text, mark), count(en, mark)) << "mark " << mark;
      }
      for (std::string_view prefix : {">>> ", "!!! ", "⚙ "}) {
        EXPECT_EQ(text.starts_with(prefix), en.starts_with(prefix)) << "prefix " << prefix;
      }
      for (std::string_view suffix : {" <<<", " !!!"}) {
        EXPECT_EQ(text.ends_with(suffix), en.ends_with(suffix)) << "suffix " << suffix;
      }
      // A value that the English puts at the end of a line, or right before
      // the closing marks, stays there: more text may be appended after it.
      // A value inside a sentence goes where the language's word order puts it.
      if (auto at = en.find("{}"); at != std::string_view::npos) {
        std::string_view after = en.substr(at + 2, 2);
        if (after.empty() || after.starts_with('\n') || after == " !") {
          EXPECT_EQ(text.substr(text.find("{}") + 2, 2), after);
        }
      }
    }
  }
}

TEST_F(TextTableTest, LookupFollowsTheCurrentLanguageAndFallsBackToTheKey) {
  EXPECT_EQ(CURRENT_LANG.get(), "zh");
  EXPECT_EQ(tr("title"), "数据获取与分析工具");
  EXPECT_EQ(tr("settings"), "⚙ 设置");
  EXPECT_EQ(tr("no_such_key"), "no_such_key");
  EXPECT_EQ(tr(""), "");

  CURRENT_LANG.set("en");
  EXPECT_EQ(tr("title"), "Data Acquisition and Analysis Tool");
  EXPECT_EQ(tr("reading_data_file"), "Reading data file...");
  EXPECT_EQ(tr("analyze_trend"), "Please analyze the trend of the following K-line data");

  CURRENT_LANG.set("xx");  // unknown codes are ignored
  EXPECT_EQ(CURRENT_LANG.get(), "en");

  CURRENT_LANG.set("ar");
  EXPECT_EQ(tr("title"), "أداة جمع وتحليل البيانات");
  EXPECT_EQ(tr_in("de", "amount"), "Betrag");
  EXPECT_EQ(tr_in("ja", "data_lines"), "件");
}

TEST_F(TextTableTest, FillReplacesTheOnePlaceholder) {
  EXPECT_EQ(fill(tr_in("en", "analysis_error"), "boom"), "!!! Analysis Error: boom !!!");
  EXPECT_EQ(fill("a {} b {}", "x"), "a x b {}");
  EXPECT_EQ(fill("none", "x"), "none");
  EXPECT_EQ(fill("{}", "{}"), "{}");
}

}  // namespace
}  // namespace kd
