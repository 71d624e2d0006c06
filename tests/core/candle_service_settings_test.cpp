#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/texts.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "workflow/candle_service_settings.h"

namespace kd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A test certificate authority for the extra authorities file, in Chinese
// unless a test says otherwise.
class CandleServiceSettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_dir_ = std::make_unique<test::TempDir>();
    certificates_ = test::make_test_certificates(certificates_dir_->path());
  }
  static void TearDownTestSuite() { certificates_dir_.reset(); }
  void TearDown() override { CURRENT_LANG.set("zh"); }

  static inline std::unique_ptr<test::TempDir> certificates_dir_;
  static inline test::TestCertificates certificates_;
};

TEST_F(CandleServiceSettingsTest, TheEnvironmentNamesTheCandleServiceAndBadValuesAreRefusedAtOnce) {
  test::TempDir folder;
  const std::string ca = certificates_.ca_cert.string();
  const std::string no_pem = (folder.path() / "empty.pem").string();
  test::write_file(no_pem, "not a certificate\n");
  const std::string missing = (folder.path() / "missing.pem").string();

  struct Case {
    const char* url;
    std::string ca_file;
    std::string refusal;  // "" when the service is taken
  };
  const std::vector<Case> cases = {
      {"https://candles.example.org:8443", ca, ""},
      {"HTTPS://candles.example.org/team/", "", ""},
      {"", "", ""},
      {"http://candles.example.org", "",
       "KLINEDESK_CANDLE_SERVICE_URL: the candle service "
       "address http://candles.example.org is not an "
       "https:// address"},
      {"https://", "", "KLINEDESK_CANDLE_SERVICE_URL:"},
      {"https://:8443", "", "KLINEDESK_CANDLE_SERVICE_URL:"},
      {"https://user:secret@candles.example.org", "", "KLINEDESK_CANDLE_SERVICE_URL:"},
      {"https://candles.example.org/csv?x=1", "", "KLINEDESK_CANDLE_SERVICE_URL:"},
      {"https://candles.example.org #", "", "KLINEDESK_CANDLE_SERVICE_URL:"},
      {"candles.example.org", "", "KLINEDESK_CANDLE_SERVICE_URL:"},
      {"https://candles.example.org", missing,
       "KLINEDESK_CANDLE_SERVICE_CA: cannot read the certificate file " + missing},
      {"https://candles.example.org", no_pem,
       "KLINEDESK_CANDLE_SERVICE_CA: the certificate file " + no_pem + " holds no PEM certificate"},
      {"https://candles.example.org", folder.path().string(), "KLINEDESK_CANDLE_SERVICE_CA:"},
  };
  CURRENT_LANG.set("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " / " + c.ca_file);
    auto environment = [&](const char* name) -> const char* {
      if (std::string_view(name) == CANDLE_SERVICE_URL_VARIABLE) return c.url;
      if (std::string_view(name) == CANDLE_SERVICE_CA_VARIABLE) return c.ca_file.c_str();
      return nullptr;
    };
    if (c.refusal.empty()) {
      const CandleService service = candle_service_from_environment(environment);
      const CandleService built_in = default_candle_service();
      EXPECT_EQ(service.origin, *c.url ? c.url : built_in.origin);
      EXPECT_EQ(service.ca_file, c.ca_file.empty() ? built_in.ca_file : c.ca_file);
      EXPECT_EQ(service.silence_timeout_ms, built_in.silence_timeout_ms);
    } else {
      try {
        candle_service_from_environment(environment);
        ADD_FAILURE() << "taken";
      } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), StartsWith(c.refusal));
        EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("secret")));
      }
    }
  }

  // Unset variables leave the built-in service; the message follows the
  // interface language.
  const CandleService unset = candle_service_from_environment([](const char*) { return nullptr; });
  EXPECT_EQ(unset.origin, default_candle_service().origin);
  CURRENT_LANG.set("de");
  try {
    candle_service_from_environment([](const char* name) -> const char* {
      return std::string_view(name) == CANDLE_SERVICE_URL_VARIABLE ? "ftp://x" : nullptr;
    });
    ADD_FAILURE() << "taken";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("ist keine https://-Adresse"));
  }
}

}  // namespace
}  // namespace kd
