/*
 * Checks the layer between the C++ code and Tcl/Tk: texts reach widgets literally, right-to-left
 * texts are shaped and wrapped before Tk sees them, commands end with their window, and worker
 * threads hand work to the GUI thread. The tests share the interpreter from interp(), so they
 * destroy the toplevels they make for themselves. In the GuiThread tests a worker blocks in run()
 * or call() until the main thread serves it. The main thread therefore pumps events before it
 * joins, except where shutdown() releases the workers; joining first would wait for ever.
 */
#include <gtest/gtest.h>
#include <tcl.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "gui_support.h"
#include "support/temp_dir.h"
#include "tk/dialogs.h"
#include "tk/gui_thread.h"
#include "tk/shaping.h"

namespace kd::test {
namespace {

// Keeps empty pieces, so the result has one entry more than the text has newlines: "a\n" gives "a"
// and "". When find() reaches the end, npos as the length takes the rest of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// "نعم" first, "لا" last, and words between them for several lines.
std::string long_right_to_left_text() {
  std::string text = "\u0646\u0639\u0645";
  // Latin words and digits between the Arabic ones make each line change direction several times,
  // which is where the order of a line could go wrong.
  for (int i = 0; i < 12; ++i) text += " \u0645\u0644\u0641 data-" + std::to_string(i);
  return text + " \u0644\u0627";
}

// The width in pixels that Tk itself measures, so it agrees with what the label uses when it
// decides whether to wrap.
int width_in(const std::string& font, const std::string& line) {
  return std::stoi(interp().call({"font", "measure", font, line}));
}

TEST(TkLayer, TextsAreShownLiterallyAndRunNothing) {
  ScopedWorkDir dir;
  tk::Interp& tk = interp();
  // Holds a command substitution, a variable and an unmatched brace. If any step evaluated it as a
  // script, it would fail or create the file that is looked for at the end.
  const std::string hostile = "[exec touch pwned] $x {";
  std::string top = tk.new_path(".", "t");
  tk.call({"toplevel", top});
  std::string label = tk.new_path(top, "l");
  tk.call({"label", label, "-text", hostile});
  tk.call({"wm", "title", top, hostile});
  EXPECT_EQ(cget(label, "-text"), hostile);
  EXPECT_EQ(tk.call({"wm", "title", top}), hostile);
  // A text in a variable and as a callback argument stays literal too.
  std::string variable = tk.new_variable();
  tk.set_variable(variable, hostile);
  EXPECT_EQ(tk.get_variable(variable), hostile);
  std::string got;
  std::string cmd = tk.command(top, [&](const tk::Args& args) { got = args.at(0); });
  // The button evaluates its -command as a script. Building it as a Tcl list quotes the text, so
  // it arrives as one argument; joined with a space, its brackets would be run.
  tk.call({"button", top + ".b", "-command", tk::Word::list({cmd, hostile})});
  tk.call({top + ".b", "invoke"});
  EXPECT_EQ(got, hostile);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  tk.call({"destroy", top});
}

TEST(TkLayer, TextsOutsideTheBasicPlaneAndNulRoundTrip) {
  tk::Interp& tk = interp();
  std::string variable = tk.new_variable();
  // The rocket takes four bytes in UTF-8. The second text needs its length of 3 given, because a
  // plain literal would end at the zero byte; Tcl keeps that zero in a form of its own, so it has
  // to be converted both ways.
  for (std::string text :
       {std::string("rocket \xF0\x9F\x9A\x80 and 风险"), std::string("a\0b", 3)}) {
    tk.set_variable(variable, text);
    EXPECT_EQ(tk.get_variable(variable), text);
  }
}

TEST(TkLayer, AWrappedRightToLeftTextIsBrokenIntoLinesInReadingOrder) {
  tk::Interp& tk = interp();
  const std::string text = long_right_to_left_text();
  const std::string top = tk.new_path(".", "wrapped");
  tk.call({"toplevel", top});
  const std::string made = tk.new_path(top, "made");
  const std::string changed = tk.new_path(top, "changed");
  // Drawn for a label that is being made, and for one that a later command
  // configures, each with the label's font and wrap length.
  const std::string bold = "TkHeadingFont";
  // The font and the wrap length passed to drawn() have to be those of the label. With other
  // values the breaks would fall at widths that do not suit it.
  tk.call({"label", made, "-font", bold, "-wraplength", 160, "-text", tk.drawn(text, bold, 160)});
  tk.call({"label", changed, "-wraplength", 160});
  // This label was made without a font, so its default is read back and used for measuring.
  const std::string font = cget(changed, "-font");
  tk.call({changed, "configure", "-text", tk.drawn(text, font, 160)});
  for (const std::string& label : {made, changed}) {
    const std::string shown = cget(label, "-text");
    const std::vector<std::string> lines = lines_of(shown);
    ASSERT_GE(lines.size(), 3u) << shown;
    // Every line fits, so Tk does not wrap it again, and the lines read
    // from the first word to the last.
    for (const std::string& line : lines) {
      EXPECT_LE(width_in(cget(label, "-font"), line), 160) << line;
    }
    // The label holds shaped text in drawing order, so the word is shaped the same way before it
    // is searched for.
    EXPECT_NE(lines.front().find(tk::visual_text("\u0646\u0639\u0645")), std::string::npos)
        << shown;
    EXPECT_NE(lines.back().find(tk::visual_text("\u0644\u0627")), std::string::npos) << shown;
  }
  // Without wrapping the text is one line.
  tk.call({changed, "configure", "-wraplength", 0, "-text", tk.drawn(text, font, 0)});
  // A wrap length of 0 turns wrapping off in Tk, and drawn() then shapes the text without adding a
  // break.
  EXPECT_EQ(cget(changed, "-text"), tk::visual_text(text));
  tk.call({"destroy", top});
}

TEST(TkLayer, ADrawnTextReachesTkAsMadeAndAnyOtherTextAsGiven) {
  tk::Interp& tk = interp();
  const std::string top = tk.new_path(".", "drawn");
  tk.call({"toplevel", top});
  const std::string font = "TkDefaultFont";
  struct Case {
    std::string text;
    int wrap_length;
  };
  // Right-to-left text with a newline of its own, long without and with wrapping, then
  // left-to-right text with Tcl syntax, and with a wrap length. The last one shows that a wrap
  // length alone does not make drawn() add breaks.
  const std::vector<Case> cases = {
      {"\u0645\u0644\u0641 data.csv \u062c\u0627\u0647\u0632\n\u0633\u0637\u0631 2", 0},
      {long_right_to_left_text(), 0},
      {long_right_to_left_text(), 160},
      {"plain text, [exec x] $y {", 0},
      {"plain text that is long enough to wrap somewhere in the label", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.wrap_length));
    const tk::Word made =
        c.wrap_length > 0 ? tk.drawn(c.text, font, c.wrap_length) : tk::Interp::drawn(c.text);
    const std::string drawn = Tcl_GetString(made.obj());
    EXPECT_FALSE(holds_unjoined_arabic(drawn)) << drawn;
    if (tk::has_right_to_left(c.text)) {
      // Shows that the check above can tell the two apart: it finds unjoined letters in the source
      // text and none in the drawn one.
      EXPECT_TRUE(holds_unjoined_arabic(c.text));
      // Shaping twice would change the text again.
      ASSERT_NE(tk::visual_text(drawn), drawn);
    } else {
      EXPECT_EQ(drawn, c.text);
    }
    // call() neither shapes nor wraps: a drawn text, and a copy of it, reach
    // Tk as made, and a text that is not drawn reaches it as given, even
    // where the label wraps it.
    const std::string given = tk.new_path(top, "given");
    const std::string explicit_ = tk.new_path(top, "explicit");
    tk.call({"label", given, "-font", font, "-wraplength", c.wrap_length, "-text", c.text});
    std::vector<tk::Word> words = {"label", explicit_, "-font", font};
    words.insert(words.end(), {"-wraplength", c.wrap_length, "-text", made});
    tk.call(words);
    EXPECT_EQ(cget(explicit_, "-text"), drawn);
    EXPECT_EQ(cget(given, "-text"), c.text);
    tk.call({explicit_, "configure", "-text", tk::Word(made)});
    EXPECT_EQ(cget(explicit_, "-text"), drawn);
    tk.call({given, "configure", "-text", c.text});
    EXPECT_EQ(cget(given, "-text"), c.text);
    if (c.wrap_length > 0 && tk::has_right_to_left(c.text)) {
      const std::vector<std::string> lines = lines_of(drawn);
      EXPECT_GE(lines.size(), 3u) << drawn;
      // The one right-to-left case that wraps uses 160, so the literal is that case's own limit.
      for (const std::string& line : lines) EXPECT_LE(width_in(font, line), 160) << line;
    } else {
      // Here drawing must not change the number of lines: the first case has two before and two
      // after.
      EXPECT_EQ(lines_of(drawn).size(), lines_of(c.text).size()) << drawn;
    }
  }
  tk.call({"destroy", top});
}

TEST(TkLayer, AMessageBoxTextIsBrokenWhereTheBoxWrapsIt) {
  tk::Interp& tk = interp();
  // Three inches in pixels, which depends on the scaling of the display, so the limit is computed
  // and not written down.
  const int width = tk.pixels("3i");
  ASSERT_GT(width, 100);
  // The text is doubled because this limit may be much wider than the 160 pixels used for the
  // labels.
  const std::string text = long_right_to_left_text() + " " + long_right_to_left_text();
  const tk::Word made = tk::drawn_message(tk, text);
  const std::vector<std::string> lines = lines_of(Tcl_GetString(made.obj()));
  ASSERT_GE(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_LE(width_in("TkCaptionFont", line), width) << line;
  }
  EXPECT_NE(lines.front().find(tk::visual_text("\u0646\u0639\u0645")), std::string::npos);
  EXPECT_NE(lines.back().find(tk::visual_text("\u0644\u0627")), std::string::npos);
  // A text without right-to-left script stays as it is: the box wraps it.
  const std::string plain = "A message long enough for the box to wrap it on its own, twice over.";
  EXPECT_EQ(Tcl_GetString(tk::drawn_message(tk, plain).obj()), plain);
}

TEST(TkLayer, CommandsGoAwayWithTheirWindowAndFailuresBecomeTclErrors) {
  tk::Interp& tk = interp();
  std::string top = tk.new_path(".", "t");
  tk.call({"toplevel", top});
  int destroyed = 0;
  tk.on_destroy(top, [&] { ++destroyed; });
  // An exception must not travel through Tcl's C code. It becomes a Tcl error on the way in, and
  // call() throws it again as a TclError with the same message.
  std::string fails = tk.command(top, [](const tk::Args&) { throw std::runtime_error("no luck"); });
  // Destroying the window removes this very command while it is running, so its function has to
  // stay alive until it returns.
  std::string closes = tk.command(top, [&](const tk::Args&) { tk.call({"destroy", top}); });
  // "info commands" gives the name back while the command exists and an empty text once it is
  // gone, which is how the removal is checked below.
  EXPECT_EQ(tk.call({"info", "commands", fails}), fails);
  try {
    tk.call({fails});
    FAIL() << "expected a failure";
  } catch (const tk::TclError& e) {
    EXPECT_STREQ(e.what(), "no luck");
  }
  // A command may destroy its own window while it runs.
  tk.call({closes});
  EXPECT_FALSE(tk.exists(top));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(tk.call({"info", "commands", fails}), "");
  EXPECT_EQ(tk.call({"info", "commands", closes}), "");
  // A window that no longer exists cannot own a command, since nothing would ever remove it.
  EXPECT_THROW(tk.command(top, [](const tk::Args&) {}), tk::TclError);
}

TEST(TkLayer, SendIsRemovedAndTheRootIsWithdrawn) {
  // Tk's send command lets other programs on the same display run scripts in this interpreter.
  EXPECT_EQ(interp().call({"info", "commands", "send"}), "");
  EXPECT_EQ(interp().call({"wm", "state", "."}), "withdrawn");
}

TEST(TkLayer, WaitUntilRunsTheEventLoopUntilTheWindowIsDestroyed) {
  tk::Interp& tk = interp();
  std::string top = tk.new_path(".", "t");
  tk.call({"toplevel", top});
  // Owned by the root and not by the window it destroys, so its lifetime does not depend on that
  // window.
  std::string cmd = tk.command(".", [&](const tk::Args&) { tk.call({"destroy", top}); });
  // The delay leaves the window in place when the wait begins. It can go away only if wait_until()
  // really serves timers.
  tk.call({"after", 20, cmd});
  tk.wait_until([&] { return !tk.exists(top); });
  EXPECT_FALSE(tk.exists(top));
}

TEST(GuiThread, WorkersHandOverInOrderAndGetFailuresBack) {
  tk::GuiThread gui;
  tk::Interp& tk = interp();
  std::string top = tk.new_path(".", "t");
  tk.call({"toplevel", top});
  tk.call({"label", top + ".l"});
  // Needs no lock: it is written in functions that run on the GUI thread, and read there after the
  // join.
  std::vector<int> seen;
  std::atomic<bool> done = false;
  std::string failure;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      gui.run([&, i] {
        EXPECT_TRUE(gui.on_gui_thread());
        seen.push_back(i);
        tk.call({top + ".l", "configure", "-text", std::to_string(i)});
      });
    }
    int value = gui.call([&] { return 42; });
    EXPECT_EQ(value, 42);
    gui.run([&] { tk.call({"destroy", top}); });
    try {
      // The label went away with its window. The error arises on the GUI thread and must surface
      // here, in the worker that asked.
      gui.run([&] { tk.call({top + ".l", "configure", "-text", "late"}); });
    } catch (const tk::TclError& e) {
      failure = e.what();
    }
    tk::GuiThread::finish_worker_thread();
    // Set last, so the main thread keeps serving events through all that the worker does before
    // it.
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  // Destroying a widget deletes the command of its name, and this is Tcl's message for calling a
  // command that does not exist.
  EXPECT_NE(failure.find("invalid command name"), std::string::npos) << failure;
}

TEST(GuiThread, AnEndlessStreamOfHandOversLeavesTimersTheirTurn) {
  tk::GuiThread gui;
  tk::Interp& tk = interp();
  std::atomic<bool> stop = false;
  std::atomic<bool> finished = false;
  std::atomic<int> handed_over = 0;
  std::thread worker([&] {
    while (!stop) {
      gui.run([] {});
      ++handed_over;
    }
    tk::GuiThread::finish_worker_thread();
    finished = true;
  });
  // Hand-overs follow one another without a pause; timers due meanwhile
  // still run, again and again.
  ASSERT_TRUE(pump_until([&] { return handed_over > 100; }));
  int fired = 0;
  std::string tick = tk.command(".", [&](const tk::Args&) { ++fired; });
  for (int i = 0; i < 3; ++i) {
    // Each timer fires once, and the next is set only after the last was seen, so the count must
    // go 1, 2, 3 while the worker keeps handing over.
    tk.call({"after", 1, tick});
    const int expected = i + 1;
    EXPECT_TRUE(pump_until([&] { return fired == expected; }, 5000)) << "timer " << i;
  }
  // The other direction: serving timers must not have stopped the hand-overs either.
  const int before = handed_over;
  EXPECT_TRUE(pump_until([&] { return handed_over > before + 100; }));
  // The worker may be inside run() at this moment, so events are still served until it has seen
  // the flag and finished.
  stop = true;
  EXPECT_TRUE(pump_until([&] { return finished.load(); }));
  worker.join();
}

TEST(GuiThread, ServingTheFirstArrivalCarriesOutOneHandOverAndLeavesTheRestToTheLoop) {
  tk::GuiThread gui;
  std::vector<int> seen;
  std::atomic<bool> finished = false;
  // Nothing arrives: it returns once the wait is over.
  gui.serve_first_arrival(std::chrono::microseconds(200));
  std::thread worker([&] {
    // run() returns only when its function has been carried out, so the second hand-over cannot be
    // queued before the first is done.
    for (int i = 0; i < 3; ++i) gui.run([&, i] { seen.push_back(i); });
    tk::GuiThread::finish_worker_thread();
    finished = true;
  });
  gui.serve_first_arrival(std::chrono::seconds(5));
  // Exactly one, even if the worker has queued its next hand-over by now.
  EXPECT_EQ(seen, std::vector<int>{0});
  // The worker's next hand-overs, queued or not, are carried out by the
  // event loop, in order.
  ASSERT_TRUE(pump_until([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(GuiThread, ShutdownFailsPendingAndNewHandOversAtOnce) {
  tk::GuiThread gui;
  std::atomic<int> failed = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      try {
        gui.run([] {});  // nobody serves events: waits until shutdown
      } catch (const tk::GuiClosed&) {
        ++failed;
      }
    });
  }
  // Let the workers queue their hand-overs, without serving events.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Each waiting run() must throw, otherwise the joins below would not end.
  gui.shutdown();
  for (auto& w : workers) w.join();
  EXPECT_EQ(failed, 3);
  // After the shutdown a new hand-over is refused at once instead of being queued for a loop that
  // will not serve it.
  std::thread late([&] { EXPECT_THROW(gui.run([] {}), tk::GuiClosed); });
  late.join();
  settle();  // the queued events find nothing left to run
}

}  // namespace
}  // namespace kd::test
