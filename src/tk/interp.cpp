/*
 * Wraps a Tcl/Tk interpreter so that C++ code can evaluate commands and be called back. Texts
 * enter through new_text() and leave through to_text(), which convert between plain UTF-8 and
 * Tcl's own form where the two differ. Word holds counted references to Tcl objects;
 * Interp::call() evaluates a list of them and raises a Tcl failure as TclError. In the other
 * direction Tcl enters run_command(), which turns a C++ exception into a Tcl error. A window with
 * commands or destroy handlers has one Owner record in owners_, and its DestroyNotify event takes
 * that record out, deletes the commands and then runs the handlers.
 */
#include "tk/interp.h"

#include "tk/shaping.h"

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <utility>

namespace kd::tk {

namespace {

// Tcl keeps texts in a variant of UTF-8 (NUL as C0 80, characters beyond the
// first plane as surrogate pairs). Plain UTF-8 without those cases passes
// through unchanged; only the rest takes the slower encoding conversion.
bool needs_conversion_in(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes from F0 up lead four-byte sequences: U+1F600 starts with F0 and is converted, while
    // U+20AC (E2 82 AC) passes through.
    if (c == 0 || c >= 0xF0) return true;
  }
  return false;
}

bool needs_conversion_out(std::string_view text) {
  // Written as i + 1 < size() because size() - 1 would wrap around for an empty text.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char d = static_cast<unsigned char>(text[i + 1]);
    // ED alone proves nothing: ED 9F BF is the ordinary U+D7FF, while ED followed by A0 or more
    // encodes a surrogate.
    if ((c == 0xC0 && d == 0x80) || (c == 0xED && d >= 0xA0)) return true;
  }
  return false;
}

Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

// The returned object has no reference yet; the caller must hand it to an owner, as Word's
// constructor and Tcl_SetObjResult do.
Tcl_Obj* new_text(std::string_view text) {
  if (!needs_conversion_in(text)) {
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
  }
  Tcl_DString converted;
  Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), static_cast<int>(text.size()), &converted);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return obj;
}

std::string to_text(Tcl_Obj* obj) {
  int length = 0;
  // The bytes belong to `obj`, so both paths below return a copy.
  const char* bytes = Tcl_GetStringFromObj(obj, &length);
  std::string_view text(bytes, static_cast<std::size_t>(length));
  if (!needs_conversion_out(text)) return std::string(text);
  Tcl_DString converted;
  Tcl_UtfToExternalDString(utf8_encoding(), bytes, length, &converted);
  std::string out(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return out;
}

// The heap state behind one C++ command. Tcl owns a pointer to a shared_ptr;
// a running call keeps its own copy, so a command may safely destroy its own
// window (and with it the command) while it runs.
struct CommandState {
  Callback callback;
  Answer answer;  // set instead of `callback` for a command with a result
};
using CommandHandle = std::shared_ptr<CommandState>;

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  CommandHandle keep = *static_cast<CommandHandle*>(data);
  try {
    Args args;
    // objc counts the command name: objc 3 means two arguments, taken from objv[1] and objv[2].
    args.reserve(objc > 0 ? objc - 1 : 0);
    for (int i = 1; i < objc; ++i) args.push_back(to_text(objv[i]));
    if (keep->answer) {
      Tcl_SetObjResult(interp, new_text(keep->answer(args)));
    } else {
      keep->callback(args);
    }
    return TCL_OK;
  } catch (const std::exception& e) {
    // An exception must not unwind through Tcl's C frames, so its message becomes the command's
    // result and TCL_ERROR reports the failure.
    Tcl_SetObjResult(interp, new_text(e.what()));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown failure", -1));
  }
  return TCL_ERROR;
}

void delete_command(ClientData data) {
  // Frees only Tcl's handle. The CommandState lives on while a running call still holds its copy.
  delete static_cast<CommandHandle*>(data);
}

// Errors of callbacks that run from the event loop (bindings, buttons) end up
// here instead of in Tk's error dialog: they are written to standard error.
int background_error(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc >= 2) {
    std::string message = to_text(objv[1]);
    std::fprintf(stderr, "klinedesk: %s\n", message.c_str());
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

// ---- Word ----

Word::Word(Tcl_Obj* obj) : obj_(obj) {
  Tcl_IncrRefCount(obj_);
}
Word::Word(std::string_view text) : Word(new_text(text)) {}
Word::Word(const char* text) : Word(std::string_view(text)) {}
Word::Word(const std::string& text) : Word(std::string_view(text)) {}
Word::Word(int value) : Word(Tcl_NewIntObj(value)) {}
Word::Word(long value) : Word(Tcl_NewLongObj(value)) {}
Word::Word(double value) : Word(Tcl_NewDoubleObj(value)) {}
Word::Word(const Word& other) : Word(other.obj_) {}
Word& Word::operator=(const Word& other) {
  // Taking the new reference first keeps self-assignment from freeing the object: a count of 1
  // goes to 2 and back to 1, not to 0.
  Tcl_IncrRefCount(other.obj_);
  Tcl_DecrRefCount(obj_);
  obj_ = other.obj_;
  return *this;
}
Word::~Word() {
  Tcl_DecrRefCount(obj_);
}

Word Word::list(const std::vector<Word>& items) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // The list takes its own reference to each element, so it may outlive `items`.
  for (const Word& item : items) Tcl_ListObjAppendElement(nullptr, list, item.obj());
  return Word(list);
}

// ---- Interp ----

struct Interp::Owner {
  // The event handler receives nothing but the Owner pointer, so the record must lead back to its
  // interpreter.
  Interp* interp;
  std::string path;
  std::vector<std::string> commands;
  std::vector<std::function<void()>> on_destroyed;
};

Interp::Interp() {
  // The static initialiser makes this call once per process, before the first interpreter is
  // created.
  static bool found = (Tcl_FindExecutable(nullptr), true);
  (void)found;
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // The message is copied first because its storage goes away with the interpreter. The
    // interpreter is deleted here since a throwing constructor runs no destructor.
    std::string message = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError(message);
  }
  Tcl_CreateObjCommand(interp_, "bgerror", background_error, nullptr, nullptr);
  call({"rename", "send", ""});
  call({"wm", "withdraw", "."});
}

Interp::~Interp() {
  if (interp_ == nullptr) return;
  // Destroying "." first lets every window's destroy handlers run while the
  // interpreter is still whole.
  if (Tk_GetNumMainWindows() > 0) {
    try {
      call({"destroy", "."});
    } catch (const TclError&) {
      // Nothing more can be done about a window that refuses to go away.
    }
  }
  owners_.clear();
  Tcl_DeleteInterp(interp_);
}

std::string Interp::call(const std::vector<Word>& words) {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(words.size());
  // The pointers are borrowed; `words` keeps every object referenced until the evaluation returns.
  for (const Word& word : words) objs.push_back(word.obj());
  int status = Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(), 0);
  // Holds the error message if the command failed. It is copied at once because the next command
  // replaces the interpreter's result.
  std::string result = to_text(Tcl_GetObjResult(interp_));
  if (status != TCL_OK) throw TclError(result);
  return result;
}

Word Interp::drawn(std::string_view text) {
  return Word(visual_text(text));
}

Word Interp::drawn(std::string_view text, const Word& font, int wrap_length) {
  if (wrap_length <= 0 || !has_right_to_left(text)) return drawn(text);
  return Word(visual_text_wrapped(text, wrap_length, [&](const std::string& line) {
    // `line` arrives already in visual order, and call() passes it on unchanged, so it is not
    // shaped twice. Each measurement costs one Tcl command.
    return std::stoi(call({"font", "measure", font, line}));
  }));
}

int Interp::pixels(const Word& distance) {
  return std::stoi(call({"winfo", "pixels", ".", distance}));
}

bool Interp::exists(const std::string& path) {
  return Tk_GetNumMainWindows() > 0 &&
         Tk_NameToWindow(interp_, path.c_str(), Tk_MainWindow(interp_)) != nullptr;
}

std::string Interp::new_path(const std::string& parent, std::string_view stem) {
  // A parent "." adds no prefix: stem "menu" with counter 7 gives ".menu7", but below ".a1" it
  // gives ".a1.menu7".
  std::string base = parent == "." ? "" : parent;
  return base + "." + std::string(stem) + std::to_string(++counter_);
}

std::string Interp::new_variable() {
  return "::kd_var" + std::to_string(++counter_);
}

std::string Interp::get_variable(const std::string& name) {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  // An unset variable reads as an empty text, so callers cannot tell it from one set to empty.
  return value ? to_text(value) : std::string();
}

void Interp::set_variable(const std::string& name, std::string_view value) {
  Word word(value);
  Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, word.obj(), TCL_GLOBAL_ONLY);
}

struct InterpAccess {
  static void owner_event(ClientData client_data, XEvent* event) {
    // StructureNotifyMask also delivers resizes, moves and mappings, which must leave the record
    // alone.
    if (event->type != DestroyNotify) return;
    Interp::destroyed(static_cast<Interp::Owner*>(client_data));
  }
};

Interp::Owner& Interp::owner_of(const std::string& path) {
  // Reusing the record keeps it to one event handler per window, so destroyed() runs once for it.
  if (auto it = owners_.find(path); it != owners_.end()) return *it->second;
  Tk_Window window = Tk_GetNumMainWindows() > 0
                         ? Tk_NameToWindow(interp_, path.c_str(), Tk_MainWindow(interp_))
                         : nullptr;
  if (window == nullptr) throw TclError("bad window path name \"" + path + "\"");
  auto owner = std::make_unique<Owner>();
  owner->interp = this;
  owner->path = path;
  Owner& ref = *owner;
  owners_.emplace(path, std::move(owner));
  // The handler keeps this address. It stays valid as the map changes, because the map holds a
  // pointer to the Owner and not the Owner itself.
  Tk_CreateEventHandler(window, StructureNotifyMask, &InterpAccess::owner_event, &ref);
  return ref;
}

void Interp::destroyed(Owner* owner) {
  Interp* self = owner->interp;
  // Take the record out first: the handlers below may create new windows.
  auto node = self->owners_.extract(owner->path);
  // `node` still owns the record, so `owner` stays valid until this function returns. The commands
  // are gone before the first handler runs, so no handler can invoke them.
  for (const std::string& name : owner->commands) Tcl_DeleteCommand(self->interp_, name.c_str());
  for (auto& fn : owner->on_destroyed) fn();
}

std::string Interp::command(const std::string& owner, Callback callback) {
  // The empty Answer is what makes run_command() choose the callback.
  return add_command(owner, std::move(callback), {});
}

std::string Interp::command_with_result(const std::string& owner, Answer answer) {
  return add_command(owner, {}, std::move(answer));
}

std::string Interp::add_command(const std::string& owner, Callback callback, Answer answer) {
  // Comes first because it throws for a missing window, before a command exists that no record
  // would remove.
  Owner& record = owner_of(owner);
  std::string name = "::kd_cmd" + std::to_string(++counter_);
  // Tcl's client data is a plain pointer, so the shared_ptr itself is put on the heap;
  // delete_command() frees it when the command goes.
  auto* handle = new CommandHandle(
      std::make_shared<CommandState>(CommandState{std::move(callback), std::move(answer)}));
  Tcl_CreateObjCommand(interp_, name.c_str(), run_command, handle, delete_command);
  record.commands.push_back(name);
  return name;
}

void Interp::on_destroy(const std::string& owner, std::function<void()> on_destroyed) {
  owner_of(owner).on_destroyed.push_back(std::move(on_destroyed));
}

// Each pass blocks until there is an event to handle, so a change to what `done` tests goes
// unnoticed until some event arrives.
void Interp::wait_until(const std::function<bool()>& done) {
  while (!done() && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool Interp::do_one_event() {
  return Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0;
}

void Interp::update_idletasks() {
  call({"update", "idletasks"});
}

}  // namespace kd::tk
