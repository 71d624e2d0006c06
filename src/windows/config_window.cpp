#include "windows/config_window.h"

#include <utility>

#include "shell/files.h"
#include "shell/texts.h"
#include "tk/desktop.h"
#include "windows/look.h"
#include "windows/widgets.h"

namespace kd {

namespace {

// The look of the labelled entries.
constexpr EntryRowLook ENTRY_ROW{.background = MODERN_STYLE.bg_color,
                                 .label_font = MODERN_STYLE.font_medium,
                                 .label_colour = "#495057",
                                 .entry_font = MODERN_STYLE.font_large,
                                 .relief = "flat",
                                 .border_colour = MODERN_STYLE.border_color,
                                 .focus_colour = MODERN_STYLE.primary_color,
                                 .row_gap = 8,
                                 .label_gap = 5,
                                 .entry_inner_gap = 8};
constexpr const char* PLACEHOLDER_COLOR = "#6c757d";
// The secret stays hidden: one bullet per character of the key.
constexpr const char* SECRET_BULLET = "\xE2\x80\xA2";

// label_key is looked up with tr(), config_key becomes the key of the Input, and placeholder is
// the hint for an empty field. The order of ROWS matters elsewhere: stored[] in build(), the
// indices 0 to 2 in save_config() and defaults[] in reset_defaults() follow it, so a new or moved
// row has to change all three.
struct Row {
  const char* label_key;
  const char* config_key;
  const char* placeholder;
};
// API keys of the chat service begin with these three characters.
constexpr Row ROWS[] = {
    {"api_key", "API_KEY", "sk-"},
    {"base_url", "BASE_URL", "https://"},
    {"model", "MODEL", "gpt-"},
};

}  // namespace

// build() calls shared_from_this(), which needs a shared_ptr that already owns the object, so the
// widgets cannot be made in the constructor.
std::shared_ptr<ConfigWindow> ConfigWindow::open(AppContext& ctx, const std::string& parent) {
  return open_window<ConfigWindow>(ctx, parent);
}

ConfigWindow::ConfigWindow(AppContext& ctx, std::string parent)
    : TopLevelWindow(ctx, std::move(parent), CONFIG_WINDOW_KEY) {}

void ConfigWindow::build() {
  tk::Interp& tk = ctx_.tk;
  auto self = std::static_pointer_cast<ConfigWindow>(shared_from_this());
  config_vars_.clear();
  use_fonts(tk, {MODERN_STYLE.font_medium, MODERN_STYLE.font_large, MODERN_STYLE.font_title});
  // The text widget takes TkFixedFont before the font it is given.
  tk::keep_fonts_loaded(tk, {"TkFixedFont"});

  open_toplevel("settings", tr("config_title"), "500x630", MODERN_STYLE.bg_color, true);
  tk.on_destroy(window_, [self] {
    if (!self->rebuilding()) self->closed_ = true;
  });
  // A dialog of its parent: the window manager keeps it above the parent
  // and gives it no task bar entry of its own. A parent that is not shown
  // would hide it along with itself.
  if (tk.exists(parent_) && tk.call({"wm", "state", parent_}) == "normal") {
    tk.call({"wm", "transient", window_, parent_});
  }
  bind_dialog_keys([self] { self->save_config(); }, [self] { self->on_close(); });
  // Always opens centred, by the size Tk reports once its idle tasks have
  // run; fit_to_content() centres it again should the content widen it.
  place_centred(false);

  std::string header = tk.new_path(window_, "header");
  tk.call({"frame", header, "-bg", "white", "-height", scaled(tk, 80)});
  tk.call({"pack", header, "-fill", "x", "-pady", pad(0, 20)});
  tk.call({"pack", "propagate", header, 0});
  std::string heading = tk.new_path(header, "title");
  tk.call({"label", heading, "-text", tk.drawn("\xE2\x9A\x99\xEF\xB8\x8F " + tr("config_title")),
           "-font", font(MODERN_STYLE.font_title), "-fg", MODERN_STYLE.primary_color, "-bg",
           "white"});
  tk.call({"pack", heading, "-side", "left", "-padx", 30, "-pady", 20});

  // The button strip is packed from the bottom before the form, so that a
  // window shorter than its form keeps its buttons and scrolls the form.
  std::string strip = tk.new_path(window_, "buttons");
  tk.call({"frame", strip, "-bg", "white", "-height", scaled(tk, 70)});
  tk.call({"pack", strip, "-side", "bottom", "-fill", "x"});
  tk.call({"pack", "propagate", strip, 0});

  std::string main = build_scrolled_form();

  ConfigValues values = load_config_data();
  const std::string stored[] = {values.api_key, values.base_url, values.model};
  for (std::size_t i = 0; i < std::size(ROWS); ++i) {
    create_modern_input(main, tr(ROWS[i].label_key), ROWS[i].config_key, stored[i],
                        ROWS[i].placeholder);
  }

  std::string role = tk.new_path(main, "role");
  tk.call({"label", role, "-text", tk.drawn(tr("ai_role") + ":"), "-font",
           font(MODERN_STYLE.font_large), "-fg", MODERN_STYLE.text_color, "-bg",
           MODERN_STYLE.bg_color, "-anchor", "w"});
  tk.call({"pack", role, "-fill", "x", "-pady", pad(20, 8)});

  system_prompt_text_ = tk.new_path(main, "prompt");
  // The box takes its width from the window (it fills it) rather than
  // asking for 80 characters, which would widen the window.
  tk.call({"text",
           system_prompt_text_,
           "-width",
           1,
           "-height",
           6,
           "-wrap",
           "word",
           "-font",
           font(MODERN_STYLE.font_medium),
           "-relief",
           "flat",
           "-bd",
           1,
           "-highlightthickness",
           1,
           "-highlightbackground",
           MODERN_STYLE.border_color,
           "-highlightcolor",
           MODERN_STYLE.primary_color});
  tk.call({"pack", system_prompt_text_, "-fill", "x", "-pady", pad(0, 6)});
  tk.call({system_prompt_text_, "insert", "1.0",
           values.has_system_prompt ? values.system_prompt : tr("ai_role")});

  send_digest_variable_ = tk.new_variable();
  tk.set_variable(send_digest_variable_, values.send_digest ? "1" : "0");
  send_digest_check_ = tk.new_path(main, "digest");
  tk.call({"checkbutton",
           send_digest_check_,
           "-text",
           tk.drawn(tr("send_digest")),
           "-variable",
           send_digest_variable_,
           "-onvalue",
           "1",
           "-offvalue",
           "0",
           "-font",
           font(MODERN_STYLE.font_medium),
           "-fg",
           MODERN_STYLE.text_color,
           "-bg",
           MODERN_STYLE.bg_color,
           "-activebackground",
           MODERN_STYLE.bg_color,
           "-highlightthickness",
           1,
           "-highlightbackground",
           MODERN_STYLE.bg_color,
           "-highlightcolor",
           MODERN_STYLE.primary_color,
           "-anchor",
           "w"});
  scale_indicator(tk, send_digest_check_, false);
  tk.call({"pack", send_digest_check_, "-fill", "x", "-pady", pad(0, 4)});

  auto button = [&](const char* text_key, std::function<void()> action, bool bordered) {
    std::string path = tk.new_path(strip, "button");
    std::string command = tk.command(window_, [action](const tk::Args&) { action(); });
    std::vector<tk::Word> words = {"button",   path,    "-text", tk.drawn(tr(text_key)),
                                   "-command", command, "-bg",   MODERN_STYLE.primary_color,
                                   "-fg",      "white", "-font", font(MODERN_STYLE.font_large),
                                   "-relief",  "flat",  "-padx", 15,
                                   "-pady",    5,       "-bd",   bordered ? 1 : 0};
    // The focus shows as a ring in the primary colour.
    words.insert(words.end(), {"-highlightthickness", 2, "-highlightcolor", FOCUS_RING_COLOR,
                               "-highlightbackground", "white"});
    if (bordered) {
      words.insert(words.end(),
                   {"-highlightthickness", 1, "-highlightbackground", MODERN_STYLE.border_color});
    }
    tk.call(words);
    return path;
  };
  std::string cancel = button(
      "cancel", [self] { self->on_close(); }, true);
  std::string save = button(
      "save_config", [self] { self->save_config(); }, false);
  std::string reset = button(
      "reset_defaults", [self] { self->reset_defaults(); }, true);
  tk.call({"pack", cancel, "-side", "left", "-padx", 20});
  tk.call({"pack", save, "-side", "right", "-padx", 20});
  tk.call({"pack", reset, "-side", "right", "-padx", 20});

  // The header and the button strip keep their heights, so they do not ask
  // for the width of what they hold by themselves: ask for it here, so that
  // a long title or long button texts widen the window instead of being cut.
  tk.update_idletasks();
  auto width_of = [&](const std::string& path) {
    return std::stoi(tk.call({"winfo", "reqwidth", path}));
  };
  tk.call({header, "configure", "-width", width_of(heading) + 2 * 30});
  tk.call(
      {strip, "configure", "-width", width_of(cancel) + width_of(reset) + width_of(save) + 6 * 20});
  // The form's canvas asks for the whole form: where the screen has room,
  // the window shows all of it.
  tk.call({form_canvas_, "configure", "-width", width_of(form_), "-height",
           std::stoi(tk.call({"winfo", "reqheight", form_}))});
  fit_to_content();
}

std::string ConfigWindow::build_scrolled_form() {
  tk::Interp& tk = ctx_.tk;
  std::string body = tk.new_path(window_, "body");
  tk.call({"frame", body, "-bg", MODERN_STYLE.bg_color});
  tk.call({"pack", body, "-fill", "both", "-expand", 1});
  form_canvas_ = tk.new_path(body, "form");
  const std::string scrollbar = tk.new_path(body, "scroll");
  tk.call({"canvas", form_canvas_, "-bg", MODERN_STYLE.bg_color, "-highlightthickness", 0, "-bd", 0,
           "-yscrollcommand", tk::Word::list({scrollbar, "set"})});
  tk.call({"scrollbar", scrollbar, "-orient", "vertical", "-command",
           tk::Word::list({form_canvas_, "yview"})});
  tk.call({"pack", form_canvas_, "-side", "left", "-fill", "both", "-expand", 1});
  form_ = tk.new_path(form_canvas_, "inner");
  tk.call({"frame", form_, "-bg", MODERN_STYLE.bg_color});
  const std::string item =
      tk.call({form_canvas_, "create", "window", 0, 0, "-anchor", "nw", "-window", form_});
  std::string main = tk.new_path(form_, "main");
  tk.call({"frame", main, "-bg", MODERN_STYLE.bg_color});
  tk.call({"pack", main, "-fill", "both", "-expand", 1, "-padx", 20, "-pady", pad(0, 20)});

  // The form is as wide as the canvas; the scroll bar shows only while the
  // canvas is shorter than the form.
  const std::string canvas = form_canvas_, form = form_;
  const std::string resized =
      tk.command(window_, [&tk, canvas, form, item, scrollbar](const tk::Args& args) {
        if (args.size() != 2) return;
        tk.call({canvas, "itemconfigure", item, "-width", args[0]});
        const bool scrolls = std::stoi(args[1]) < std::stoi(tk.call({"winfo", "reqheight", form}));
        const bool shown = tk.call({"winfo", "manager", scrollbar}) == "pack";
        if (scrolls && !shown) {
          tk.call({"pack", scrollbar, "-side", "right", "-fill", "y", "-before", canvas});
        } else if (!scrolls && shown) {
          tk.call({"pack", "forget", scrollbar});
          tk.call({canvas, "yview", "moveto", 0});
        }
      });
  tk.call({"bind", form_canvas_, "<Configure>", resized + " %w %h"});
  const std::string laid_out = tk.command(window_, [&tk, canvas](const tk::Args&) {
    tk.call({canvas, "configure", "-scrollregion", tk.call({canvas, "bbox", "all"})});
  });
  tk.call({"bind", form_, "<Configure>", laid_out});
  // The wheel scrolls the form wherever the pointer is in the window, and a
  // control that takes the focus from the keyboard is scrolled into view.
  for (auto [event, units] : {std::pair{"<Button-4>", -2}, std::pair{"<Button-5>", 2}}) {
    tk.call({"bind", window_, event, tk::Word::list({canvas, "yview", "scroll", units, "units"})});
  }
  auto self = std::static_pointer_cast<ConfigWindow>(shared_from_this());
  const std::string focused = tk.command(window_, [self](const tk::Args& args) {
    if (!args.empty()) self->scroll_into_view(args[0]);
  });
  tk.call({"bind", window_, "<FocusIn>", focused + " %W"});
  return main;
}

void ConfigWindow::scroll_into_view(const std::string& widget) {
  tk::Interp& tk = ctx_.tk;
  if (!widget.starts_with(form_ + ".") || !tk.exists(widget)) return;
  auto number = [&](const char* what, const std::string& path) {
    return std::stoi(tk.call({"winfo", what, path}));
  };
  const int form_height = number("height", form_);
  const int view_height = number("height", form_canvas_);
  if (form_height <= view_height || form_height <= 0) return;
  const int top = number("rooty", widget) - number("rooty", form_);
  const int bottom = top + number("height", widget);
  const int shown_top = number("rooty", form_canvas_) - number("rooty", form_);
  int new_top = shown_top;
  if (top < shown_top) new_top = top;
  if (bottom > shown_top + view_height) new_top = bottom - view_height;
  if (new_top == shown_top) return;
  tk.call({form_canvas_, "yview", "moveto", static_cast<double>(new_top) / form_height});
}

// Adds one labelled entry bound to a fresh variable. Only a row whose stored value is empty gets a
// placeholder and the focus bindings; a row that starts with a value has "" there and simply stays
// blank if the user empties it.
void ConfigWindow::create_modern_input(const std::string& parent, const std::string& label,
                                       const std::string& key, const std::string& value,
                                       const std::string& placeholder) {
  tk::Interp& tk = ctx_.tk;
  Input input{key, tk.new_variable(), "", value.empty() ? placeholder : ""};
  tk.set_variable(input.variable, value);
  input.entry = labelled_entry(tk, parent, label, input.variable, ENTRY_ROW);
  // The vector and the commands below each take a copy of `input`, so its entry path has to be
  // filled in before this point.
  config_vars_.push_back(input);

  auto self = std::static_pointer_cast<ConfigWindow>(shared_from_this());
  if (!input.placeholder.empty()) {
    tk.set_variable(input.variable, input.placeholder);
    tk.call({input.entry, "configure", "-fg", PLACEHOLDER_COLOR});
    std::string focus_in =
        tk.command(input.entry, [self, input](const tk::Args&) { self->clear_placeholder(input); });
    std::string focus_out =
        tk.command(input.entry, [self, input](const tk::Args&) { self->add_placeholder(input); });
    tk.call({"bind", input.entry, "<FocusIn>", focus_in});
    tk.call({"bind", input.entry, "<FocusOut>", focus_out});
  }
  if (key == "API_KEY") {
    // Shows bullets whenever the entry holds a key rather than its hint.
    std::string on_write = tk.command(
        input.entry, [self, input](const tk::Args&) { self->update_secret_display(input); });
    tk.call({"trace", "add", "variable", input.variable, "write", on_write});
    // The trace reports later writes only, and the first value was set before it existed, so the
    // initial display is set by hand.
    update_secret_display(input);
  }
}

// Decides by comparing the text with the hint: a lone "sk-" in a row with that placeholder is
// shown as it is, while "sk-abc" becomes six bullets.
void ConfigWindow::update_secret_display(const Input& input) {
  tk::Interp& tk = ctx_.tk;
  // The variable can be written when the entry is already gone, and configuring a missing widget
  // raises a Tcl error.
  if (!tk.exists(input.entry)) return;
  bool hint = !input.placeholder.empty() && tk.get_variable(input.variable) == input.placeholder;
  tk.call({input.entry, "configure", "-show", hint ? "" : SECRET_BULLET});
}

// Runs when the entry gains the focus. Text that differs from the hint is the user's own and is
// left alone. For the key, emptying the variable also fires the trace, so bullets are on before
// the first character is typed.
void ConfigWindow::clear_placeholder(const Input& input) {
  if (ctx_.tk.get_variable(input.variable) != input.placeholder) return;
  ctx_.tk.set_variable(input.variable, "");
  ctx_.tk.call({input.entry, "configure", "-fg", MODERN_STYLE.text_color});
}

// The counterpart on losing the focus: only an entry left empty gets its hint back. For the key,
// this write fires the trace, which turns the bullets off so that the hint can be read.
void ConfigWindow::add_placeholder(const Input& input) {
  if (!ctx_.tk.get_variable(input.variable).empty()) return;
  ctx_.tk.set_variable(input.variable, input.placeholder);
  ctx_.tk.call({input.entry, "configure", "-fg", PLACEHOLDER_COLOR});
}

ConfigValues ConfigWindow::load_config_data() {
  return load_config_values(CONFIG_FILE);
}

std::string ConfigWindow::entry_value(const Input& input) {
  std::string text = ctx_.tk.get_variable(input.variable);
  if (!input.placeholder.empty() && text == input.placeholder) return "";
  return text;
}

void ConfigWindow::save_config() {
  try {
    ConfigValues values;
    values.api_key = entry_value(config_vars_.at(0));
    values.base_url = entry_value(config_vars_.at(1));
    values.model = entry_value(config_vars_.at(2));
    std::string prompt = ctx_.tk.call({system_prompt_text_, "get", "1.0", "end"});
    if (prompt.ends_with('\n')) prompt.pop_back();
    values.system_prompt = prompt;
    values.send_digest = ctx_.tk.get_variable(send_digest_variable_) == "1";
    // The chart's choices, kept in the same file, stay as they are now.
    values.chart = load_config_values(CONFIG_FILE).chart;
    // The file holds the API key: owner-only, and replaced atomically so a
    // failed save leaves the old file whole.
    write_file_atomically(CONFIG_FILE, format_config(values), 0600);
    ctx_.dialogs.show_info(window_, tr("save_success"), tr("save_success"));
    on_close();
  } catch (const std::exception& e) {
    ctx_.dialogs.show_error(window_, tr("save_failed"), tr("save_failed") + ":\n" + e.what());
  }
}

// Changes the widgets only; the file keeps its old values until Save is pressed.
void ConfigWindow::reset_defaults() {
  tk::Interp& tk = ctx_.tk;
  // One default per row, in the order of ROWS; the loop runs over config_vars_, so this array must
  // be at least as long.
  const char* defaults[] = {"", "", "gpt-3.5-turbo"};
  for (std::size_t i = 0; i < config_vars_.size(); ++i) {
    tk.set_variable(config_vars_[i].variable, defaults[i]);
  }
  tk.call({system_prompt_text_, "delete", "1.0", "end"});
  tk.call({system_prompt_text_, "insert", "1.0", tr("ai_role")});
  tk.set_variable(send_digest_variable_, "0");
}

void ConfigWindow::on_close() {
  TopLevelWindow::on_close();
  // Set last, so that wait() cannot return before the base class has finished its part of the
  // closing.
  closed_ = true;
}

// closed_ needs no change here, because destroying the window runs the handler that build()
// registered.
void ConfigWindow::on_title_bar_close() {
  // Destroys the window without recording its position.
  if (exists()) ctx_.tk.call({"destroy", window_});
}

// With the parent gone there is nothing to build the new window on, so whoever waits is released
// instead. Otherwise build() makes the form afresh and fills it from the file.
void ConfigWindow::language_changed(const std::string&) {
  if (!ctx_.tk.exists(parent_)) {
    closed_ = true;
    return;
  }
  build();
}

void ConfigWindow::wait() {
  ctx_.tk.wait_until([this] { return closed_; });
}

}  // namespace kd
