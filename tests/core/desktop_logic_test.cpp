// The display-free parts of fitting KlineDesk to a desktop: which font
// family stands in for a missing one, which stored positions are usable,
// and how right-to-left text is handed to Tk.
#include <gtest/gtest.h>

#include "shell/font_choice.h"
#include "shell/positions.h"
#include "tk/shaping.h"

namespace kd {
namespace {

// The drawn width of a text in which every character is 10 pixels wide.
int width_of(const std::string& text) {
  int characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  return 10 * characters;
}

const std::vector<MeasuredFamily> SANS_AND_MONO = {
    {"Liberation Sans", 347, 12, 48}, {"Nimbus Sans", 347, 12, 48},
    {"DejaVu Sans", 378, 16, 48},     {"DejaVu Sans Mono", 392, 32, 32},
    {"Liberation Mono", 392, 32, 32},
};

TEST(FontChoice, InstalledFamilyIsKeptElseTheNarrowestStandInForItsRole) {
  // Installed under any letter case: used as it is installed.
  EXPECT_EQ(
      choose_family("Segoe UI", FontRole::proportional, {"DejaVu Sans", "segoe ui"}, SANS_AND_MONO),
      "segoe ui");
  // Missing: the narrowest candidate, the earlier one on a tie.
  EXPECT_EQ(choose_family("Segoe UI", FontRole::proportional, {}, SANS_AND_MONO),
            "Liberation Sans");
  // A monospaced role never takes a proportional family, however narrow.
  EXPECT_EQ(choose_family("Consolas", FontRole::monospaced, {}, SANS_AND_MONO), "DejaVu Sans Mono");
  // Nothing suits: the system's own substitution decides.
  EXPECT_EQ(choose_family("Consolas", FontRole::monospaced, {}, {{"DejaVu Sans", 378, 16, 48}}),
            "Consolas");
  EXPECT_EQ(choose_family("Segoe UI", FontRole::proportional, {}, {{"Broken", 0, 0, 0}}),
            "Segoe UI");
}

TEST(StoredPosition, ParsesSignedOffsetsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> point;
  };
  const Case cases[] = {
      {"412+118", std::pair{412, 118}},
      {"-8+0", std::pair{-8, 0}},
      {"100+-5", std::pair{100, -5}},
      {"+3+4", std::pair{3, 4}},
      {"30000+30000", std::pair{30000, 30000}},
      {"", std::nullopt},
      {"412", std::nullopt},
      {"a+b", std::nullopt},
      {"1+2+3", std::nullopt},
      {"99999999+0", std::nullopt},
      {"+", std::nullopt},
  };
  for (const Case& c : cases) {
    auto point = parse_position(c.text);
    ASSERT_EQ(point.has_value(), c.point.has_value()) << c.text;
    if (point) {
      EXPECT_EQ(point->x, c.point->first) << c.text;
      EXPECT_EQ(point->y, c.point->second) << c.text;
      EXPECT_EQ(parse_position(format_position(*point))->x, point->x) << c.text;
    }
  }
}

TEST(StoredPosition, TitleBarMustStayReachableOnTheScreen) {
  struct Case {
    ScreenPoint corner;
    bool reachable;
  };
  // A 330-pixel window on a 1600x1200 screen.
  const Case cases[] = {
      {{100, 50}, true},   {{0, 0}, true},      {{-8, 0}, true},         {{-280, 10}, true},
      {{1550, 10}, true},  {{100, 1150}, true}, {{30000, 30000}, false}, {{-300, 10}, false},
      {{1570, 10}, false}, {{100, -30}, false}, {{100, 1170}, false},    {{-5000, -5000}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_bar_on_screen(c.corner, 330, 1600, 1200), c.reachable)
        << c.corner.x << "+" << c.corner.y;
  }
}

// A work area of 1024x600 with a 30-pixel panel at the top, and a frame of
// openbox's shape: a title bar and thin sides.
constexpr ScreenArea SMALL_AREA{0, 30, 1024, 570};
constexpr FrameExtents FRAME{2, 2, 24, 2};

TEST(WorkArea, AWindowShrinksToTheAreaLessItsFrame) {
  struct Case {
    WindowSize wanted;
    WindowSize fitted;
  };
  const Case cases[] = {
      {{500, 400}, {500, 400}},    // fits as it is
      {{500, 630}, {500, 544}},    // the settings window: 570 less 24 and 2
      {{1000, 700}, {1000, 544}},  // the result window keeps its width
      {{1100, 700}, {1020, 544}},  // and loses width only when wider
      {{1020, 544}, {1020, 544}},  // exactly the room
      {{0, 0}, {1, 1}},            // never nothing
  };
  for (const Case& c : cases) {
    WindowSize got = fit_in_area(c.wanted, FRAME, SMALL_AREA);
    EXPECT_EQ(got.width, c.fitted.width) << c.wanted.width << "x" << c.wanted.height;
    EXPECT_EQ(got.height, c.fitted.height) << c.wanted.width << "x" << c.wanted.height;
  }
  // A frame larger than the area still leaves a pixel.
  EXPECT_EQ(fit_in_area({300, 300}, {0, 0, 500, 500}, SMALL_AREA).height, 1);
}

TEST(WorkArea, APositionThatWouldPushTheWindowOffIsMovedIn) {
  struct Case {
    ScreenPoint corner;
    WindowSize size;
    ScreenPoint kept;
  };
  const Case cases[] = {
      {{100, 100}, {330, 400}, {100, 100}},  // inside: unchanged
      {{900, 100}, {330, 400}, {690, 100}},  // right edge: 1024 - 334
      {{-50, 0}, {330, 400}, {0, 30}},       // above the panel and left of the screen
      {{100, 400}, {330, 400}, {100, 174}},  // bottom: 600 - 426
      {{30000, 30000}, {330, 400}, {690, 174}},
      {{300, 300}, {1200, 800}, {0, 30}},  // larger than the area: title bar kept on it
  };
  for (const Case& c : cases) {
    ScreenPoint got = keep_in_area(c.corner, c.size, FRAME, SMALL_AREA);
    EXPECT_EQ(got.x, c.kept.x) << c.corner.x << "+" << c.corner.y;
    EXPECT_EQ(got.y, c.kept.y) << c.corner.x << "+" << c.corner.y;
  }
}

TEST(WorkArea, ANewWindowCascadesFromTheLastAndStaysInside) {
  // The work area of a 1024x600 screen with a 30-pixel panel at the top.
  const ScreenArea AREA{0, 30, 1024, 570};
  const FrameExtents FRAME{2, 2, 24, 2};
  struct Case {
    const char* name;
    ScreenPoint last;
    WindowSize size;
    ScreenPoint next;
  };
  const Case cases[] = {
      {"further right and down", {100, 80}, {500, 300}, {130, 110}},
      {"back at the left edge", {500, 80}, {500, 300}, {0, 110}},
      {"back at the top", {100, 250}, {500, 300}, {130, 30}},
      {"back at the corner", {520, 270}, {500, 300}, {0, 30}},
      {"a window as large as the area stays inside", {0, 30}, {1020, 544}, {0, 30}},
      {"a window larger than the area at its corner", {0, 30}, {2000, 900}, {0, 30}},
  };
  for (const Case& c : cases) {
    const ScreenPoint got = cascade_from(c.last, 30, c.size, FRAME, AREA);
    EXPECT_EQ(got.x, c.next.x) << c.name;
    EXPECT_EQ(got.y, c.next.y) << c.name;
  }
}

TEST(WorkArea, CentringUsesTheAreaAndKeepsTheFrameInside) {
  // The whole 1600x1200 screen: the formula of the screen's middle.
  ScreenPoint plain = centre_in_area({330, 580}, FRAME, {0, 0, 1600, 1200});
  EXPECT_EQ(plain.x, 800 - 165);
  EXPECT_EQ(plain.y, 600 - 290);
  // Odd sizes round down, as Tk's own arithmetic does.
  ScreenPoint odd = centre_in_area({301, 321}, {}, {0, 0, 1025, 601});
  EXPECT_EQ(odd.x, 512 - 150);
  EXPECT_EQ(odd.y, 300 - 160);
  // A window nearly as tall as the small area is moved up from the middle
  // (44) so that its frame's bottom stays inside: 600 - (542 + 26).
  ScreenPoint tall = centre_in_area({500, 542}, FRAME, SMALL_AREA);
  EXPECT_EQ(tall.x, 512 - 250);
  EXPECT_EQ(tall.y, 32);
}

TEST(WorkArea, SizesGrowWithTheDensityAsTheFontsDo) {
  struct Case {
    double dots_per_inch;
    double scale;
  };
  // Tk's scaling is the dots per inch over 72. An X server told 144 dots
  // per inch reports 143.86 when it rounds the screen's millimetres: its
  // sizes must grow as its fonts do, not a step less.
  const Case cases[] = {{72, 1.0},     {96, 1.0},   {100, 1.0},       {107, 1.0},
                        {110, 1.1458}, {120, 1.25}, {143.86, 1.4985}, {144, 1.5},
                        {160, 1.6667}, {192, 2.0},  {288, 3.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(display_scale(c.dots_per_inch / 72.0), c.scale, 1e-4) << c.dots_per_inch;
  }
}

TEST(VisualText, ArabicIsJoinedAndReorderedOtherTextIsUntouched) {
  struct Case {
    const char* logical;
    const char* visual;
  };
  const Case cases[] = {
      // "نعم": final meem, medial ain, initial noon, from left to right.
      {"\u0646\u0639\u0645", "\uFEE2\uFECC\uFEE7"},
      // "لا": one lam-alef ligature.
      {"\u0644\u0627", "\uFEFB"},
      // A Latin run and digits inside Arabic keep their own order.
      {"\u0645\u0644\u0641 data.csv", "data.csv \uFED2\uFEE0\uFEE3"},
      {"\u0645\u0644\u0641 2024", "2024 \uFED2\uFEE0\uFEE3"},
      // Each line on its own.
      {"\u0646\u0639\u0645\n\u0644\u0627", "\uFEE2\uFECC\uFEE7\n\uFEFB"},
      // No right-to-left script: unchanged, byte for byte.
      {"数据获取 Data 100%", "数据获取 Data 100%"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tk::visual_text(c.logical), c.visual) << c.logical;
  }
}

TEST(VisualText, WrappedTextIsBrokenInReadingOrderBeforeEachLineIsReordered) {
  const std::string yes = "\u0646\u0639\u0645";  // three letters
  const std::string no = "\u0644\u0627";         // one ligature when shaped
  struct Case {
    std::string logical;
    int width;
    std::string visual;
  };
  const Case cases[] = {
      // Two words fit a line: the first line holds the first two.
      {yes + " " + yes + " " + no, 70,
       tk::visual_text(yes + " " + yes) + "\n" + tk::visual_text(no)},
      // Measured joined: "لا" is one character wide.
      {no + " " + no + " " + no, 30, tk::visual_text(no + " " + no) + "\n" + tk::visual_text(no)},
      // A word wider than the line is cut between characters.
      {"\u0645 abcdefgh", 50, tk::visual_text("\u0645") + "\nabcde\nfgh"},
      // Line breaks of the text stay; each line is wrapped on its own.
      {yes + "\n" + yes + " " + yes, 40,
       tk::visual_text(yes) + "\n" + tk::visual_text(yes) + "\n" + tk::visual_text(yes)},
      // Without right-to-left script: unchanged, however long.
      {"cannot reach https://example.com/a/very/long/address", 50,
       "cannot reach https://example.com/a/very/long/address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tk::visual_text_wrapped(c.logical, c.width, width_of), c.visual) << c.logical;
  }
}

TEST(VisualText, TextIsCutToTheLinesThatFitWithAnEllipsis) {
  const std::string yes = "\u0646\u0639\u0645";  // three letters
  struct Case {
    std::string text;
    int max_lines;
    int lines;        // wrapped_line_count() of `text`
    std::string cut;  // with a line 50 pixels (five characters) wide
  };
  const Case cases[] = {
      {"ab cd", 1, 1, "ab cd"},
      {"", 1, 1, ""},
      // Fits in as many lines as it takes.
      {"ab cd ef gh ij", 3, 3, "ab cd ef gh ij"},
      // The last line shown keeps what fits beside the ellipsis.
      {"ab cd ef gh ij", 2, 3, "ab cd ef g\u2026"},
      {"ab cd e fg", 1, 2, "ab c\u2026"},
      {"abcd efgh ijkl", 1, 3, "abcd\u2026"},
      {"abcdefghij klm", 1, 3, "abcd\u2026"},
      // Line breaks of the text count, and a cut after one ends that line.
      {"ab\ncd\nef", 2, 3, "ab\ncd\u2026"},
      {"abcde\nf", 1, 2, "abcd\u2026"},
      // Right-to-left text is cut in logical order: its end is cut.
      {yes + " " + yes + " " + yes, 1, 3, yes + "\u2026"},
      {"ab cd", 0, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tk::wrapped_line_count(c.text, 50, width_of), c.lines) << c.text;
    const std::string cut = tk::cut_to_lines(c.text, 50, c.max_lines, width_of);
    EXPECT_EQ(cut, c.cut) << c.text;
    if (c.max_lines > 0) {
      EXPECT_LE(tk::wrapped_line_count(cut, 50, width_of), c.max_lines) << c.text;
    }
  }
}

TEST(VisualText, TaggedPiecesKeepTheirTagsInVisualOrder) {
  const std::string yes = "\u0646\u0639\u0645";     // "نعم"
  const std::string danger = "\u062E\u0637\u0631";  // "خطر"
  using Lines = std::vector<std::vector<tk::TaggedText>>;
  const auto flat = [](const Lines& lines) {
    std::string out;
    for (const auto& line : lines) {
      for (const auto& piece : line) out += "[" + piece.tag + "]" + piece.text;
      out += "|";
    }
    return out;
  };
  // One line: the second word, in red, is drawn leftmost.
  EXPECT_EQ(flat(tk::visual_lines({{yes + " ", "data"}, {danger, "alert"}}, 0, width_of)),
            "[alert]" + tk::visual_text(danger) + "[data] " + tk::visual_text(yes) + "|");
  // Wrapped: the first line holds the first words; a Latin run keeps its
  // order and its tag; each line is ordered in the paragraph's direction,
  // also the second, which begins with Latin letters.
  EXPECT_EQ(flat(tk::visual_lines({{yes + " ", "data"}, {"RSI 70 ", "warning"}, {danger, "alert"}},
                                  70, width_of)),
            "[warning]RSI[data] " + tk::visual_text(yes) + "|[alert]" + tk::visual_text(danger) +
                "[warning] 70|");
  EXPECT_EQ(flat(tk::visual_lines(
                {{yes + " ", "data"}, {"up ", "warning"}, {"ab ", "warning"}, {danger, "alert"}},
                60, width_of)),
            "[warning]up[data] " + tk::visual_text(yes) + "|[alert]" + tk::visual_text(danger) +
                "[warning] ab|");
  // An address cut where the line wraps keeps its "&" and its tag, as in
  // visual_text_wrapped.
  EXPECT_EQ(flat(tk::visual_lines({{yes + " ", "data"}, {"https://h/c?a=1&b=2", "warning"}}, 160,
                                  width_of)),
            "[data]" + tk::visual_text(yes) + "|[warning]https://h/c?a=1&|[warning]b=2|");
  EXPECT_TRUE(tk::reads_right_to_left(yes + " RSI"));
  EXPECT_FALSE(tk::reads_right_to_left("RSI " + yes));
}

TEST(VisualText, RightToLeftDetection) {
  EXPECT_TRUE(tk::has_right_to_left("x \u0627"));
  EXPECT_TRUE(tk::has_right_to_left("\uFEFB"));
  EXPECT_FALSE(tk::has_right_to_left("Привет 数据 ≡ ⚙"));
}

// A result window's subtitle in Arabic: "<data>: <file name> | <time>".
TEST(VisualText, IsolatedPartsKeepTheirPlaceBetweenSeparatorsAndAreNotDrawn) {
  const std::string data = "\u0628\u064A\u0627\u0646\u0627\u062A";  // "بيانات"
  const std::string drawn_data = "\uFE95\uFE8E\uFEE7\uFE8E\uFEF4\uFE91";
  const std::string name = "BTC-USDT_1H_100.csv";
  const std::string time = "2024-01-02 03:04:05";
  // Read from the right: the word, the name, the time; each part in its own
  // order, the marks gone.
  EXPECT_EQ(tk::visual_text(data + ": " + tk::isolated(name) + " | " + tk::isolated(time)),
            time + " | " + name + " :" + drawn_data);
  // Without the marks, the name, the bar and the time make one left-to-right
  // run, and the time ends up on the wrong side of the name.
  EXPECT_EQ(tk::visual_text(data + ": " + name + " | " + time),
            name + " | " + time + " :" + drawn_data);
}

// Latin inside an Arabic sentence reads as typed, also where a line breaks
// inside it: brackets are not turned round and "&" stays in its address.
TEST(VisualText, LeftToRightRunsInsideRightToLeftTextReadAsTyped) {
  const std::string yes = "\u0646\u0639\u0645";  // "نعم"
  const std::string drawn_yes = tk::visual_text(yes);
  const std::string lines = "\u0623\u0633\u0637\u0631";  // "أسطر"
  struct Case {
    const char* name;
    std::string logical;
    int width;
    std::string visual;
  };
  const Case cases[] = {
      {"a bracketed command broken inside its brackets",
       yes + " (sudo apt install klinedesk-services) " + yes, 250,
       "(sudo apt install " + drawn_yes + "\n" + drawn_yes + " klinedesk-services)"},
      {"an address cut at its \"&\"", yes + " https://h/c?a=1&b=2", 160,
       drawn_yes + "\nhttps://h/c?a=1&\nb=2"},
      {"a sentence's full stop stays the sentence's", yes + " KLINEDESK_URL.", 0,
       ".KLINEDESK_URL " + drawn_yes},
      {"an unpaired bracket stays the sentence's", yes + " (a b", 0, "a b) " + drawn_yes},
      {"a file name with an Arabic word keeps its count and time apart",
       yes + ": BTC_1H_100" + lines + "_20261215231334.csv", 0,
       "BTC_1H_100" + tk::visual_text(lines) + "_20261215231334.csv :" + drawn_yes},
      {"the same name isolated where it is put into the text",
       yes + ": " + tk::isolated("BTC_1H_100" + lines + "_20261215231334.csv"), 0,
       "BTC_1H_100" + tk::visual_text(lines) + "_20261215231334.csv :" + drawn_yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tk::visual_text_wrapped(c.logical, c.width, width_of), c.visual);
  }
}

}  // namespace
}  // namespace kd
