#include "windows/language_menu.h"

#include "shell/texts.h"
#include "windows/chart_window.h"
#include "windows/look.h"

namespace kd {

std::string build_language_menu(AppContext& ctx, const std::string& window,
                                std::function<void(const std::string&)> change_language,
                                std::function<void(int, int)> show_context_menu,
                                std::function<void(const std::string&)> add_own_entries) {
  tk::Interp& tk = ctx.tk;
  std::string menu = tk.new_path(window, "language");
  std::string choose = tk.command(window, [change_language](const tk::Args& args) {
    if (!args.empty()) change_language(args[0]);
  });
  // The entries are added just before the menu is first posted: Tk measures
  // the labels of a menu as soon as they are added, which loads a font for
  // each of their scripts (the Japanese, Korean and Arabic titles), and most
  // windows are never right-clicked.
  std::string fill = tk.command(window, [&ctx, window, menu, choose,
                                         add_own_entries](const tk::Args&) {
    tk::Interp& tk = ctx.tk;
    if (tk.call({menu, "index", "end"}) != "none") return;
    for (const Language& language : LANGUAGES) {
      tk.call({menu, "add", "command", "-label", tk.drawn(tr_in(language.code, "title")),
               "-command", tk::Word::list({choose, language.code})});
    }
    tk.call({menu, "add", "separator"});
    // The window's own entries stand between the languages and the chart of
    // any file, so that the languages keep their places in every window.
    if (add_own_entries) {
      const std::string before = tk.call({menu, "index", "end"});
      add_own_entries(menu);
      if (tk.call({menu, "index", "end"}) != before) tk.call({menu, "add", "separator"});
    }
    tk.call({menu, "add", "command", "-label", tk.drawn(tr("open_chart")), "-image", chart_icon(tk),
             "-compound", "left", "-command", tk.command(window, [&ctx, window](const tk::Args&) {
               choose_and_open_chart(ctx, window);
             })});
  });
  tk.call({"menu", menu, "-tearoff", 0, "-postcommand", fill});
  std::string show = tk.command(window, [show_context_menu](const tk::Args& args) {
    if (args.size() == 2) show_context_menu(std::stoi(args[0]), std::stoi(args[1]));
  });
  // The binding script holds only our own command name and %-fields.
  tk.call({"bind", window, "<Button-3>", show + " %X %Y"});
  return menu;
}

void post_menu(tk::Interp& tk, const std::string& menu, int x, int y) {
  tk.call({"tk_popup", menu, x, y});
}

}  // namespace kd
