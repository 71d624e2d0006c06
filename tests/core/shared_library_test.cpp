#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/https_client.h"
#include "net/shared_library.h"
#include "shell/texts.h"
#include "support/scoped_language.h"
#include "workflow/failure_text.h"

namespace kd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A library that cannot be opened, and a function that a library lacks, end
// in a NetError of kind `setup` that names the library in the current
// language and gives the loader's reason.
TEST(SharedLibraryTest, AMissingLibraryOrFunctionIsAClearSetupError) {
  struct Case {
    const char* language;
    const char* soname;
    const char* function;  // nullptr: only the library is opened
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"en", "libkd-absent.so.0", nullptr, "cannot open shared object file"},
      {"de", "libkd-absent.so.0", nullptr, "cannot open shared object file"},
      {"en", "libcurl.so.4", "curl_no_such_function", "undefined symbol: curl_no_such_function"},
      {"zh", "libcurl.so.4", "X509_no_such_function", "undefined symbol: X509_no_such_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.soname);
    const test::ScopedLanguage language(c.language);
    try {
      const SharedLibrary library(c.soname);
      if (c.function != nullptr) library.symbol(c.function);
      ADD_FAILURE() << "no error";
    } catch (const NetError& e) {
      EXPECT_EQ(e.kind(), NetError::Kind::setup);
      EXPECT_THAT(failure_text(e), StartsWith(fill(tr("cannot_load_library"), c.soname) + ": "));
      EXPECT_THAT(failure_text(e), HasSubstr(c.reason));
    }
  }
}

// The HTTPS client looks up OpenSSL's functions through libcurl's handle: the
// lookup reaches the libraries libcurl depends on, so the functions are those
// of the OpenSSL that makes libcurl's connections.
TEST(SharedLibraryTest, FunctionsOfTheLibraryAndOfItsDependenciesAreFound) {
  const SharedLibrary curl("libcurl.so.4");
  EXPECT_EQ(curl.soname(), "libcurl.so.4");
  using Version = char*();
  EXPECT_THAT(curl.function<Version>("curl_version")(), StartsWith("libcurl/"));
  using OpenSslVersion = unsigned long();
  EXPECT_NE(curl.function<OpenSslVersion>("OpenSSL_version_num")(), 0u);
  EXPECT_NE(curl.symbol("SSL_CTX_set1_cert_store"), nullptr);
}

}  // namespace
}  // namespace kd
