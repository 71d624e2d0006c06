// What the fuzz targets share: a check that stops the run, with a message,
// when a property of the code under test does not hold. libFuzzer then keeps
// the input that broke it as a crash file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>

#define FUZZ_CHECK(condition, message)                                                      \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", __FILE__, __LINE__, #condition, \
                   message);                                                                \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

// Defines libFuzzer's start-up hook so that local times are UTC and do not
// depend on the machine's time zone.
#define FUZZ_IN_UTC()                                  \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    setenv("TZ", "UTC0", 1);                           \
    tzset();                                           \
    return 0;                                          \
  }
