#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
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

// `key` written again, encrypted with a passphrase, readable by its owner
// only.
void write_encrypted_key(const std::filesystem::path& key, const std::filesystem::path& to) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(key.c_str(), "rb"), std::fclose);
  ASSERT_TRUE(in);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ASSERT_TRUE(pkey);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(to.c_str(), "wb"), std::fclose);
  ASSERT_TRUE(out);
  char passphrase[] = "passphrase";
  ASSERT_EQ(PEM_write_PrivateKey(out.get(), pkey.get(), EVP_aes_256_cbc(),
                                 reinterpret_cast<unsigned char*>(passphrase),
                                 sizeof passphrase - 1, nullptr, nullptr),
            1);
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(CandleServiceSettingsTest, TheClientCertificateAndKeyAreBothGivenAndSoundOrRefusedAtOnce) {
  namespace fs = std::filesystem;
  test::TempDir folder;
  fs::create_directory(folder.path() / "other");
  const test::TestCertificates other = test::make_test_certificates(folder.path() / "other");
  const std::string cert = certificates_.client_cert.string();
  const std::string key = certificates_.client_key.string();
  const std::string missing = (folder.path() / "missing.pem").string();
  const std::string no_pem = (folder.path() / "no-pem.pem").string();
  test::write_file(no_pem, "not a certificate\n");
  fs::permissions(no_pem, fs::perms::owner_read | fs::perms::owner_write);
  const std::string broken = (folder.path() / "broken.pem").string();
  test::write_file(broken, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  const std::string encrypted = (folder.path() / "encrypted-key.pem").string();
  write_encrypted_key(key, encrypted);
  // The same key, open to the group, and to everyone.
  auto copy_with = [&](const char* name, fs::perms perms) {
    const std::string path = (folder.path() / name).string();
    fs::copy_file(key, path);
    fs::permissions(path, perms);
    return path;
  };
  const std::string group_key = copy_with(
      "group-key.pem", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string world_key = copy_with(
      "world-key.pem", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  struct Case {
    std::string cert;
    std::string key;
    std::string refusal;  // "" when the pair is taken
  };
  const std::vector<Case> cases = {
      {cert, key, ""},
      {"", "", ""},
      {cert, "",
       "KLINEDESK_CANDLE_SERVICE_KEY: KLINEDESK_CANDLE_SERVICE_CERT is set but "
       "KLINEDESK_CANDLE_SERVICE_KEY is not: give both files or neither"},
      {"", key,
       "KLINEDESK_CANDLE_SERVICE_CERT: KLINEDESK_CANDLE_SERVICE_KEY is set but "
       "KLINEDESK_CANDLE_SERVICE_CERT is not"},
      {missing, key,
       "KLINEDESK_CANDLE_SERVICE_CERT: cannot read the certificate file " + missing + ": "},
      {no_pem, key,
       "KLINEDESK_CANDLE_SERVICE_CERT: the certificate file " + no_pem +
           " holds no PEM certificate"},
      {broken, key,
       "KLINEDESK_CANDLE_SERVICE_CERT: the certificate file " + broken +
           " holds no PEM certificate"},
      {cert, missing, "KLINEDESK_CANDLE_SERVICE_KEY: cannot read the key file " + missing + ": "},
      {cert, folder.path().string(), "KLINEDESK_CANDLE_SERVICE_KEY: cannot read the key file "},
      {cert, no_pem,
       "KLINEDESK_CANDLE_SERVICE_KEY: the key file " + no_pem +
           " holds no PEM private key without a passphrase"},
      {cert, encrypted,
       "KLINEDESK_CANDLE_SERVICE_KEY: the key file " + encrypted +
           " holds no PEM private key without a passphrase"},
      {cert, group_key,
       "KLINEDESK_CANDLE_SERVICE_KEY: the key file " + group_key +
           " is open to other users: make it readable by you only (chmod 600)"},
      {cert, world_key, "KLINEDESK_CANDLE_SERVICE_KEY: the key file " + world_key + " is open"},
      {cert, other.client_key.string(),
       "KLINEDESK_CANDLE_SERVICE_KEY: the key file " + other.client_key.string() +
           " does not belong to the client certificate"},
      // A certificate file holding the authority alone: the key is not its.
      {certificates_.ca_cert.string(), key, "KLINEDESK_CANDLE_SERVICE_KEY: the key file "},
  };
  CURRENT_LANG.set("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert + " / " + c.key);
    auto environment = [&](const char* name) -> const char* {
      if (std::string_view(name) == CANDLE_SERVICE_CERT_VARIABLE) return c.cert.c_str();
      if (std::string_view(name) == CANDLE_SERVICE_KEY_VARIABLE) return c.key.c_str();
      return nullptr;
    };
    if (c.refusal.empty()) {
      const CandleService service = candle_service_from_environment(environment);
      EXPECT_EQ(service.client_cert_file, c.cert);
      EXPECT_EQ(service.client_key_file, c.key);
      EXPECT_EQ(service.origin, default_candle_service().origin);
    } else {
      try {
        candle_service_from_environment(environment);
        ADD_FAILURE() << "taken";
      } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), StartsWith(c.refusal));
        // Nothing of the key itself is ever told.
        EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("PRIVATE KEY")));
      }
    }
  }

  // In the interface language.
  CURRENT_LANG.set("de");
  try {
    candle_service_from_environment([&](const char* name) -> const char* {
      if (std::string_view(name) == CANDLE_SERVICE_CERT_VARIABLE) return cert.c_str();
      if (std::string_view(name) == CANDLE_SERVICE_KEY_VARIABLE) return world_key.c_str();
      return nullptr;
    });
    ADD_FAILURE() << "taken";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("ist für andere Benutzer offen"));
  }
}

}  // namespace
}  // namespace kd
