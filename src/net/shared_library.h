// A shared library opened while the program runs, and the functions looked
// up in it: for libraries that only some actions of the program need, so
// that starting the program neither loads nor relocates them.
#pragma once

#include <string>

namespace kd {

// One library, opened once and kept to the end of the process (the handle is
// never closed: functions looked up in it may be in use on any thread).
class SharedLibrary {
 public:
  // Opens the library `soname` (such as "libcurl.so.4") with all its
  // symbols bound at once, found the way the dynamic linker finds a
  // program's libraries. Throws NetError of kind `setup` (problem
  // cannot_load_library, "cannot load libcurl.so.4: ...", with the loader's
  // reason) when it cannot be opened.
  explicit SharedLibrary(std::string soname);

  // The address of function `name` in the library or in a library it
  // depends on. Throws NetError of kind `setup` ("cannot load libcurl.so.4:
  // ... undefined symbol: name") when there is none.
  void* symbol(const char* name) const;

  // symbol(name) as a pointer to function type `Function`, which the caller
  // gives as the function's declared type.
  template <typename Function>
  Function* function(const char* name) const {
    return reinterpret_cast<Function*>(symbol(name));
  }

  const std::string& soname() const { return soname_; }

 private:
  std::string soname_;
  void* handle_ = nullptr;
};

}  // namespace kd
