#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "gui_support.h"
#include "shell/texts.h"
#include "support/temp_dir.h"
#include "tk/gui_thread.h"
#include "tk/shaping.h"
#include "windows/result_window.h"

namespace kd::test {
namespace {

constexpr const char* DATA_FILE = "BTC-USDT_15m_100条_20240101120000.csv";

class ResultWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_position_store();
  }
  std::shared_ptr<ResultWindow> open(const std::string& data_file = DATA_FILE) {
    auto window = ResultWindow::open(ctx_, parent_, data_file);
    settle();
    return window;
  }
  // The terminal's text once a frame has passed: what the user sees.
  std::string text_of(const ResultWindow& window) {
    settle_frames();
    return interp().call({window.terminal(), "get", "1.0", "end-1c"});
  }
  // How many display lines `text` takes as one unbroken line in a text
  // widget that wraps like `terminal` and is as wide.
  int display_lines_unbroken(const std::string& terminal, const std::string& text) {
    const std::string scratch = terminal + "_scratch";
    interp().call({"text", scratch, "-wrap", "word", "-font", cget(terminal, "-font"), "-padx",
                   cget(terminal, "-padx"), "-bd", 0, "-highlightthickness", 0});
    interp().call({"place", scratch, "-x", 0, "-y", 0, "-width",
                   interp().call({"winfo", "width", terminal}), "-height",
                   interp().call({"winfo", "height", terminal})});
    interp().call({scratch, "insert", "end", text});
    settle();
    int lines = std::stoi(interp().call({scratch, "count", "-displaylines", "1.0", "end"}));
    interp().call({"destroy", scratch});
    return lines;
  }
  int display_lines(const std::string& terminal) {
    return std::stoi(interp().call({terminal, "count", "-displaylines", "1.0", "end"}));
  }
  // What `terminal` shows: its text and where each tag applies.
  std::string shown(const std::string& terminal) {
    std::string out = interp().call({terminal, "get", "1.0", "end"});
    for (const char* tag :
         {"data", "system", "warning", "alert", "wrap_break", "right_to_left", "sel"}) {
      out += std::string("\n") + tag + ": " + interp().call({terminal, "tag", "ranges", tag});
    }
    return out;
  }
  // The tags at the first character of `needle` in the terminal.
  std::string tags_at(const ResultWindow& window, const std::string& needle) {
    std::string index = interp().call({window.terminal(), "search", "-exact", needle, "1.0"});
    return interp().call({window.terminal(), "tag", "names", index});
  }
};

TEST_F(ResultWindowTest, TerminalLookTitleAndTags) {
  auto window = open("data/" + std::string(DATA_FILE));
  const std::string& w = window->window();
  EXPECT_EQ(interp().call({"wm", "title", w}), "AI数据分析");
  EXPECT_EQ(interp().call({"winfo", "width", w}), "1000");
  EXPECT_EQ(interp().call({"wm", "resizable", w}), "1 1");
  EXPECT_EQ(cget(w, "-bg"), "#0a0a12");
  std::string heading = find_widget(w, "Label", "≡ AI数据分析 ≡");
  ASSERT_FALSE(heading.empty());
  EXPECT_EQ(cget(heading, "-font"), font_text("Consolas", 14, true));
  EXPECT_EQ(cget(heading, "-fg"), "#00ff00");
  bool subtitle_found = false;
  for (const auto& path : descendants(w)) {
    if (interp().call({"winfo", "class", path}) != "Label") continue;
    std::string text = cget(path, "-text");
    if (text.starts_with(std::string("数据: ") + DATA_FILE + " | ")) {
      subtitle_found = true;
      EXPECT_EQ(cget(path, "-fg"), "#aaaaaa");
      EXPECT_EQ(text.size(), std::string("数据: ").size() + std::string(DATA_FILE).size() + 3 + 19);
    }
  }
  EXPECT_TRUE(subtitle_found);
  const std::string& t = window->terminal();
  EXPECT_EQ(cget(t, "-fg"), "#00ff00");
  EXPECT_EQ(cget(t, "-bg"), "#0a0a12");
  EXPECT_EQ(cget(t, "-insertbackground"), "#00ff00");
  EXPECT_EQ(cget(t, "-selectbackground"), "#005500");
  EXPECT_EQ(cget(t, "-wrap"), "word");
  EXPECT_FALSE(find_widget(w, "TScrollbar").empty());
  for (auto [tag, colour] : {std::pair{"system", "#aaaaaa"}, std::pair{"notice", "#aaaaaa"},
                             std::pair{"data", "#00ff00"}, std::pair{"warning", "#ffff00"},
                             std::pair{"alert", "#ff0000"}}) {
    EXPECT_EQ(interp().call({t, "tag", "cget", tag, "-foreground"}), colour);
  }
  std::string save = find_widget(w, "Button", "保存数据");
  EXPECT_EQ(cget(save, "-bg"), "#003300");
  EXPECT_EQ(cget(save, "-fg"), "#00ff00");
  EXPECT_EQ(cget(save, "-activebackground"), "#005500");
}

TEST_F(ResultWindowTest, PiecesAreColouredByTheirOwnContent) {
  auto window = open();
  // The last two pieces are the halves of "风险", which counts as a warning when it arrives whole.
  // Split up, neither half does, so both must stay "data".
  for (const char* piece : {"警告 !!! ", "重大", " RSI: 70% ", "风", "险"}) {
    window->piece(piece);
  }
  EXPECT_EQ(text_of(*window), "警告 !!! 重大 RSI: 70% 风险");
  EXPECT_EQ(tags_at(*window, "警告"), "warning");
  EXPECT_EQ(tags_at(*window, "重大"), "alert");
  EXPECT_EQ(tags_at(*window, "RSI"), "data");
  EXPECT_EQ(tags_at(*window, "风"), "data");
  EXPECT_EQ(tags_at(*window, "险"), "data");
}

TEST_F(ResultWindowTest, PiecesShowWithinAFrameAndAllOfThemBeforeTheTerminalIsLocked) {
  auto window = open();
  std::string all;
  // The event loop does not run during these calls, so no frame timer can bring the pieces to the
  // terminal before end() is reached.
  for (int i = 0; i < 500; ++i) {
    window->piece(std::to_string(i) + " ");
    all += std::to_string(i) + " ";
  }
  window->line(Line::marker, "\nend\n");
  window->end();
  // Read without settling first: end() itself has to write what is still pending before it locks
  // the terminal, because Tk ignores inserts into a disabled text widget.
  EXPECT_EQ(interp().call({window->terminal(), "get", "1.0", "end-1c"}), all + "\nend\n");
  EXPECT_EQ(cget(window->terminal(), "-state"), "disabled");
  EXPECT_EQ(tags_at(*window, "end"), "system");
}

TEST_F(ResultWindowTest, AParagraphWithoutLineBreaksWrapsAsOneLineAndAgainAfterAResize) {
  auto window = open();
  const std::string& t = window->terminal();
  std::string paragraph;
  for (int i = 0; i < 600; ++i) {
    const std::string piece =
        (i % 50 == 7 ? "风险 " : "price holds above average ") + std::to_string(i) + " ";
    window->piece(piece);
    paragraph += piece;
  }
  const auto shown_without_breaks = [&] {
    std::string text = interp().call({t, "get", "1.0", "end-1c"});
    std::erase(text, '\n');
    return text;
  };
  // The window shows what arrived a slice of time at a frame: on a slow
  // machine 600 pieces take more than a frame or two.
  pump_until([&] { return shown_without_breaks() == paragraph; });
  settle_frames();
  // Tk lays the text out in short lines, which wrap where the paragraph
  // would, and keep each piece's colour.
  EXPECT_EQ(shown_without_breaks(), paragraph);
  EXPECT_GT(std::stoi(interp().call({t, "count", "-lines", "1.0", "end"})), 5);
  EXPECT_EQ(display_lines(t), display_lines_unbroken(t, paragraph));
  EXPECT_EQ(tags_at(*window, "风险"), "warning");
  EXPECT_EQ(window->report_body(), paragraph);

  interp().call({"wm", "geometry", window->window(), "1400x700"});
  settle();
  EXPECT_TRUE(
      pump_until([&] { return display_lines(t) == display_lines_unbroken(t, paragraph); }, 2000))
      << display_lines(t) << " against " << display_lines_unbroken(t, paragraph);
  EXPECT_EQ(shown_without_breaks(), paragraph);
}

// A resize lays a long answer out again in slices, with the event loop
// served between them, until the terminal holds all of it again.
TEST_F(ResultWindowTest, AResizeFillsTheTerminalAgainInSlicesWithTheLoopServedBetween) {
  auto window = open();
  const std::string& t = window->terminal();
  std::string paragraph;  // 8 KB without a line break: the terminal breaks it
  while (paragraph.size() < 8192) paragraph += "price holds above average ";
  std::string answer;
  for (int i = 0; i < 200; ++i) {
    window->piece(paragraph + "\n");
    // The newline between paragraphs is left out because the comparison strips the terminal's
    // newlines as well.
    answer += paragraph;
  }
  // Brings the queued pieces into the terminal directly, without waiting for a frame to pass.
  window->show_pending();
  settle();
  const auto shown_without_breaks = [&] {
    std::string text = interp().call({t, "get", "1.0", "end-1c"});
    std::erase(text, '\n');
    return text;
  };
  ASSERT_EQ(shown_without_breaks(), answer);

  interp().call({"wm", "geometry", window->window(), "1400x700"});
  // The refill has to be seen starting first; otherwise the next wait could end at once, before
  // the refill had begun.
  ASSERT_TRUE(pump_until([&] { return window->filling(); }));
  int turns = 0;
  EXPECT_TRUE(pump_until([&] {
    // pump_until() calls this once before its first pass and again after each one, so more than
    // three turns means at least three passes of the event loop while the terminal was filling.
    ++turns;
    return !window->filling();
  }));
  EXPECT_GT(turns, 3);  // events were handled between the slices
  EXPECT_EQ(shown_without_breaks(), answer);
}

// What happens while a resize empties the terminal to fill it again.
enum class WhileEmptying { nothing, a_piece_arrives, the_answer_ends, another_resize, closed };

// A refill empties the terminal from its end backwards in slices, with the
// event loop served between them, and then fills it again: with the answer
// still arriving or complete, and whatever happens meanwhile, the terminal
// ends up as a fresh window of the same size shows the same answer, and
// copying gives the answer as it arrived.
TEST_F(ResultWindowTest, ARefillEmptiesTheTerminalInSlicesAndEndsAsAFreshFill) {
  std::string paragraph;  // broken by the terminal: longer than its long lines
  while (paragraph.size() < 6000) paragraph += "price holds above average ";
  const std::string yes = "\u0646\u0639\u0645";
  std::string arabic = "\u062E\u0637\u0631 RSI 70";  // wrapped and shaped
  for (int i = 0; i < 60; ++i) arabic += " " + yes;
  std::vector<std::string> pieces = {"start\n", paragraph + "\n", arabic + "\n"};
  // Many short lines: emptying takes several steps of TERMINAL_EMPTY_LINES.
  for (int i = 0; i < 1500; ++i) pieces.push_back("line " + std::to_string(i) + "\n");
  pieces.push_back("end");
  const std::string late = "\na piece that arrived during the refill";

  const struct {
    bool ended_before;  // the answer was complete before the resize
    WhileEmptying meanwhile;
  } cases[] = {{false, WhileEmptying::nothing},         {true, WhileEmptying::nothing},
               {false, WhileEmptying::a_piece_arrives}, {false, WhileEmptying::the_answer_ends},
               {true, WhileEmptying::another_resize},   {true, WhileEmptying::closed}};
  for (const auto& [ended_before, meanwhile] : cases) {
    SCOPED_TRACE(testing::Message() << "ended before " << ended_before << ", meanwhile "
                                    << static_cast<int>(meanwhile));
    auto window = open();
    const std::string t = window->terminal();
    std::string answer;
    for (const std::string& piece : pieces) {
      window->piece(piece);
      answer += piece;
    }
    if (ended_before) window->end();
    window->show_pending();
    settle();
    const std::string before = interp().call({t, "get", "1.0", "end-1c"});
    // Each slice takes one step from here on.
    window->set_slice(std::chrono::milliseconds(0));

    interp().call({"wm", "geometry", window->window(), "1400x700"});
    ASSERT_TRUE(pump_until([&] { return window->emptying(); }));
    int turns = 0;
    bool a_prefix = true;
    EXPECT_TRUE(pump_until([&] {
      ++turns;
      if (!window->exists() || !window->emptying()) return true;
      // The lines that are left are the first ones, as they were.
      a_prefix = a_prefix && before.starts_with(interp().call({t, "get", "1.0", "end-1c"}));
      if (turns == 1) {
        switch (meanwhile) {
          case WhileEmptying::nothing:
            break;
          case WhileEmptying::a_piece_arrives:
            window->piece(late);
            answer += late;
            break;
          case WhileEmptying::the_answer_ends:
            window->end();
            break;
          case WhileEmptying::another_resize:
            interp().call({"wm", "geometry", window->window(), "1200x650"});
            break;
          case WhileEmptying::closed:
            window->on_close();
            break;
        }
      }
      return false;
    }));
    EXPECT_TRUE(a_prefix);
    if (meanwhile == WhileEmptying::closed) {
      EXPECT_FALSE(window->exists());
      EXPECT_FALSE(window->filling());
      // No timer is left that would call into the closed window.
      settle_frames();
      for (const std::string& id : plain_list(interp().call({"after", "info"}))) {
        const std::string script = interp().call({"after", "info", id});
        EXPECT_FALSE(
            interp().call({"info", "commands", script.substr(0, script.find(' '))}).empty())
            << script;
      }
      continue;
    }
    EXPECT_GT(turns, 3);  // events were handled while the terminal was emptied
    EXPECT_TRUE(pump_until([&] { return !window->filling() && !window->emptying(); }));
    settle();

    // A fresh window of the final size, given the same pieces.
    std::string size = interp().call({"wm", "geometry", window->window()});
    size = size.substr(0, size.find('+'));
    auto fresh = open();
    interp().call({"wm", "geometry", fresh->window(), size});
    settle();
    ASSERT_EQ(interp().call({"winfo", "width", fresh->terminal()}),
              interp().call({"winfo", "width", t}));
    for (const std::string& piece : pieces) fresh->piece(piece);
    if (meanwhile == WhileEmptying::a_piece_arrives) fresh->piece(late);
    if (ended_before || meanwhile == WhileEmptying::the_answer_ends) fresh->end();
    fresh->show_pending();
    settle();
    EXPECT_EQ(shown(t), shown(fresh->terminal()));
    EXPECT_EQ(cget(t, "-state"), cget(fresh->terminal(), "-state"));
    interp().call({t, "tag", "add", "sel", "1.0", "end-1c"});
    EXPECT_EQ(window->selected_text(), answer);
    fresh->on_close();
    window->on_close();
  }
}

TEST_F(ResultWindowTest, ArabicLinesAreShapedOnceCompleteAndKeepTheirColours) {
  auto window = open();
  const std::string& t = window->terminal();
  const std::string yes = "\u0646\u0639\u0645";     // "نعم"
  const std::string danger = "\u062E\u0637\u0631";  // "خطر"
  window->piece(yes + " ");
  window->piece("!!! " + danger);
  // A line still coming in is shown as it arrives.
  EXPECT_EQ(text_of(*window), yes + " !!! " + danger);
  // The newline completes the line, and only then can it be put in visual order, since later text
  // could still change that order.
  window->piece("\n");
  // Complete: joined, in visual order, each letter in its piece's colour,
  // standing at the right edge.
  settle_frames();
  EXPECT_EQ(interp().call({t, "get", "1.0", "1.0 lineend"}),
            tk::visual_text(yes + " !!! " + danger));
  // Shaping replaces the letters, so the terminal has to be searched for the visual form; the
  // logical word is no longer in it.
  EXPECT_EQ(tags_at(*window, tk::visual_text(danger)), "alert right_to_left");
  EXPECT_EQ(tags_at(*window, tk::visual_text(yes)), "data right_to_left");
  EXPECT_EQ(window->report_body(), yes + " !!! " + danger + "\n");

  // A paragraph longer than a line is wrapped in reading order: its first
  // line holds its first word, and Tk wraps none of its lines again.
  std::string paragraph = danger;
  // Sixty more words make the paragraph too long for one row, and "RSI" at the end marks its last
  // word.
  for (int i = 0; i < 60; ++i) paragraph += " " + yes;
  window->piece(paragraph + " RSI\n");
  settle_frames();
  const int lines = std::stoi(interp().call({t, "count", "-lines", "2.0", "end-1c"}));
  EXPECT_GE(lines, 3);
  EXPECT_EQ(std::stoi(interp().call({t, "count", "-displaylines", "2.0", "end-1c"})), lines);
  // Visual order puts the start of a right-to-left row at its right edge, so the first word stands
  // at the end of the string.
  EXPECT_TRUE(interp().call({t, "get", "2.0", "2.0 lineend"}).ends_with(tk::visual_text(danger)));
  // The final newline leaves an empty last line and "end" lies one past that, so "end-2l" is the
  // paragraph's last row. Its last word in reading order stands leftmost.
  EXPECT_TRUE(interp().call({t, "get", "end-2l", "end-2l lineend"}).starts_with("RSI "));
}

// A selection copied from the terminal holds the text as it arrived: the
// breaks of a long line and the lines of a shaped paragraph are left out, and
// a right-to-left paragraph held whole comes in its logical order.
TEST_F(ResultWindowTest, CopyingGivesTheTextAsItArrived) {
  auto window = open();
  const std::string& t = window->terminal();
  std::string paragraph;  // broken by the terminal: longer than its long lines
  while (paragraph.size() < 6000) paragraph += "price holds above average ";
  const std::string yes = "\u0646\u0639\u0645";
  // The Latin word and the number inside the Arabic text are reordered on display, so copying has
  // to restore more than the letters.
  std::string arabic = "\u062E\u0637\u0631 RSI 70";  // wrapped and shaped
  for (int i = 0; i < 60; ++i) arabic += " " + yes;
  // The last piece has no newline, which shows that copying does not add one at the end.
  for (const std::string& piece :
       {std::string("start\n"), paragraph + "\n", arabic + "\n", std::string("end")}) {
    window->piece(piece);
  }
  settle_frames();
  const std::string all = "start\n" + paragraph + "\n" + arabic + "\nend";
  // These two checks make sure that the terminal really holds added breaks and reordered text, so
  // that copying has something to undo.
  ASSERT_GT(std::stoi(interp().call({t, "count", "-lines", "1.0", "end"})), 6);
  ASSERT_NE(interp().call({t, "get", "1.0", "end-1c"}), all);

  // Adding the "sel" tag selects the text as dragging with the mouse would.
  interp().call({t, "tag", "add", "sel", "1.0", "end-1c"});
  EXPECT_EQ(window->selected_text(), all);
  // The clipboard and the PRIMARY selection are separate in Tk, so each is read and compared on
  // its own.
  interp().call({"event", "generate", t, "<<Copy>>"});
  EXPECT_EQ(interp().call({"clipboard", "get", "-displayof", t}), all);
  EXPECT_EQ(interp().call({"selection", "get", "-selection", "PRIMARY", "-displayof", t}), all);

  // Part of the long line, across one of its breaks.
  interp().call({t, "tag", "remove", "sel", "1.0", "end"});
  interp().call({t, "tag", "add", "sel", "2.5", "3.5"});
  std::string part = interp().call({t, "get", "2.5", "3.5"});
  // Confirms that the range crosses exactly one added break before the copy is expected to leave
  // it out.
  ASSERT_EQ(std::count(part.begin(), part.end(), '\n'), 1);
  std::erase(part, '\n');
  EXPECT_EQ(window->selected_text(), part);
  EXPECT_NE(paragraph.find(part), std::string::npos);
}

TEST_F(ResultWindowTest, AppendingFollowsTheEndAfterTheUserScrolledUp) {
  auto window = open();
  for (int i = 0; i < 200; ++i) window->piece("line " + std::to_string(i) + "\n");
  settle();
  // Scrolls to the top, so the view has to move for the newest piece to be seen.
  interp().call({window->terminal(), "yview", "moveto", 0});
  settle();
  EXPECT_EQ(interp().call({window->terminal(), "yview"}).substr(0, 2), "0.");
  window->piece("the newest piece");
  // The view follows within a frame.
  std::string view;
  EXPECT_TRUE(pump_until(
      [&] {
        view = interp().call({window->terminal(), "yview"});
        // yview answers with two fractions, such as "0.9 1.0". The part after the space is the
        // lower edge, and 1.0 means that the end of the text is in view.
        return view.substr(view.find(' ') + 1) == "1.0";
      },
      2000))
      << view;
  // The scroll bar follows the view shortly after.
  std::string scrollbar = find_widget(window->window(), "TScrollbar");
  EXPECT_TRUE(pump_until(
      [&] {
        // The scroll bar reports the same pair of fractions, so it can be compared with the last
        // view that was read.
        return interp().call({scrollbar, "get"}) == view;
      },
      2000))
      << interp().call({scrollbar, "get"}) << " against " << view;
}

TEST_F(ResultWindowTest, SaveWritesTheReportInTheCurrentLanguageAndReplacesIt) {
  auto window = open();
  interp().call({find_widget(window->window(), "Button", "保存数据"), "invoke"});
  const std::string zh_name = "BTC-USDT_15m_100条_20240101120000_AI分析结果.txt";
  std::string empty_report = read_file(zh_name);
  EXPECT_TRUE(empty_report.starts_with("=== AI数据分析数据 ===\n生成时间: ")) << empty_report;
  // Nothing has arrived: the report says that it is incomplete.
  EXPECT_TRUE(empty_report.ends_with("数据文件: " + std::string(DATA_FILE) + "\n" +
                                     std::string(40, '=') + "\n\n\n\n" + std::string(40, '=') +
                                     "\n>>> 回答尚未完成，此报告不完整 <<<\n"))
      << empty_report;
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "info");
  EXPECT_EQ(dialogs_.shown[0].title, "保存成功");
  EXPECT_EQ(dialogs_.shown[0].message, "保存成功:\n" + zh_name);

  window->begin();
  // The service's notice is shown as it came, Tcl's and format's marks
  // included, and a report keeps it; the markers it leaves out.
  const std::string notice = "K线数据服务提示：synthetic [exit] $x {} %s\n\n";
  window->line(Line::notice, notice);
  window->line(Line::marker, ">>> start\n\n");
  window->piece("第一段\n第二段");
  EXPECT_EQ(text_of(*window), notice + ">>> start\n\n第一段\n第二段");
  EXPECT_EQ(tags_at(*window, "K线"), "notice");
  window->save_result();
  EXPECT_NE(read_file(zh_name).find("\n\n" + notice + "第一段\n第二段\n\n"), std::string::npos)
      << read_file(zh_name);
  EXPECT_TRUE(read_file(zh_name).ends_with("\n>>> 回答尚未完成，此报告不完整 <<<\n"));
  // The answer has ended: the report ends as complete.
  window->line(Line::marker, "\n>>> end <<<\n");
  window->end();
  window->save_result();
  EXPECT_TRUE(read_file(zh_name).ends_with("第一段\n第二段\n\n" + std::string(40, '=') +
                                           "\n>>> 数据接收完成 <<<\n"));

  CURRENT_LANG.set("en");
  window->save_result();
  const std::string en_name = "BTC-USDT_15m_100条_20240101120000_AI Analysis Result.txt";
  EXPECT_TRUE(read_file(en_name).starts_with("=== AI Data Analysis ===\nGenerated Time: "));
  EXPECT_EQ(dialogs_.shown.back().title, "Save Successful");
}

TEST_F(ResultWindowTest, SaveIntoAFolderThatCannotBeWrittenShowsTheErrorAndKeepsTheWindow) {
  // The folder does not exist and saving must not create it, so opening the report file fails.
  auto window = open("missing-folder/x.csv");
  window->piece("text");
  window->save_result();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "error");
  EXPECT_EQ(dialogs_.shown[0].title, "保存失败");
  EXPECT_TRUE(dialogs_.shown[0].message.starts_with("保存失败:\n")) << dialogs_.shown[0].message;
  EXPECT_NE(dialogs_.shown[0].message.find("missing-folder"), std::string::npos);
  // The answer would be lost with the window, so a failed save has to leave it open.
  EXPECT_TRUE(window->exists());
}

TEST_F(ResultWindowTest, LanguageChangeRebuildsWithTheSameResultAndTerminal) {
  auto window = open();
  window->piece("shown before");
  // A copy, because the path that window() gives changes when the language change rebuilds the
  // window.
  const std::string first = window->window();
  // Entry 1 of the language menu is English, as the title checked below shows.
  interp().call({find_widget(first, "Menu"), "invoke", 1});
  EXPECT_FALSE(interp().exists(first));
  EXPECT_EQ(interp().call({"wm", "title", window->window()}), "AI Data Analysis");
  EXPECT_EQ(text_of(*window), "shown before");
  EXPECT_EQ(window->report_body(), "shown before");
  EXPECT_EQ(window->data_file(), DATA_FILE);
  window->piece("after");
  // The piece added after the rebuild follows the old text directly, with no break or repeated
  // text between them.
  EXPECT_EQ(text_of(*window), "shown beforeafter");
}

TEST_F(ResultWindowTest, TitleBarCloseRecordsThePosition) {
  auto window = open();
  interp().call({"wm", "geometry", window->window(), "+30+40"});
  settle();
  close_by_title_bar(window->window());
  EXPECT_FALSE(window->exists());
  // The store began as "{}", so the window's own entry is the only one expected.
  EXPECT_EQ(read_file("positions.json"), R"({"result_window": "30+40"})");
  auto again = open();
  // The second window reads the position that the first one recorded, and has its usual size.
  EXPECT_EQ(interp().call({"wm", "geometry", again->window()}), "1000x700+30+40");
}

TEST_F(ResultWindowTest, AppendsFromAWorkerArriveInOrderAndFailOnceTheWindowIsGone) {
  tk::GuiThread gui;
  auto window = open();
  std::atomic<bool> done = false;
  std::string failure;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      // The worker never touches the window itself: each call is handed to the GUI thread, and i
      // is copied so that the task keeps its own number.
      gui.run([&, i] { window->piece(std::to_string(i) + ","); });
    }
    gui.run([&] { window->on_close(); });
    try {
      // The window is closed by now, so piece() throws on the GUI thread, and run() passes the
      // exception on to the worker.
      gui.run([&] { window->piece("late"); });
    } catch (const std::exception& e) {
      failure = e.what();
    }
    tk::GuiThread::finish_worker_thread();
    // Set last, so the main thread goes on serving the worker's calls until the worker has none
    // left.
    done = true;
  });
  std::string seen;
  ASSERT_TRUE(pump_until([&] {
    // After on_close() the terminal widget is gone and reading it would raise a Tcl error, so seen
    // keeps the last text read before that.
    if (window->exists()) seen = interp().call({window->terminal(), "get", "1.0", "end-1c"});
    return done.load();
  }));
  // Joined only after the pump, because the worker waits inside run() for the event loop of this
  // thread.
  worker.join();
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += std::to_string(i) + ",";
  // The terminal showed the pieces in order until the window closed; the
  // window kept every one of them.
  EXPECT_TRUE(expected.starts_with(seen)) << seen;
  EXPECT_EQ(window->report_body(), expected);
  EXPECT_EQ(failure, fill(tr("window_closed"), tr("analyze_title")));
}

}  // namespace
}  // namespace kd::test
