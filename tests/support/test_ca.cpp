/*
 * Builds a small certificate authority in memory with OpenSSL and writes it out as PEM files. The
 * authority comes first, because the server and client certificates take its subject as their
 * issuer and are signed with its key. That key lives only as long as the call and is never
 * written. A failed OpenSSL call turns into an exception through check() and fail(), while the
 * unique_ptr aliases release keys, certificates and files on the way out.
 */
#include "support/test_ca.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace kd::test {
namespace {

// The free function is part of the type, so the deleter holds no state. unique_ptr skips it for
// null, which lets a failed allocation be wrapped first and checked afterwards.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, CloseFile>;

// Takes the oldest entry off OpenSSL's error queue, usually the root cause, and cuts its text to
// fit the buffer.
[[noreturn]] void fail(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error("test certificates: " + what + ": " + detail);
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "cannot make a key");
  return key;
}

// The context supplies the certificates from which values such as "hash" and "keyid:always" are
// computed, so the subject's public key must be set before this is called.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "cannot make an extension");
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed in either case, and before the check that may
  // throw.
  X509_EXTENSION_free(extension);
  check(added, "cannot add an extension");
}

// What a certificate is for.
enum class Role { authority, server, client };

// Its validity, in seconds from now.
struct Validity {
  // Starting in the past keeps the certificate valid for a peer whose clock runs slightly behind.
  long from = -3600;
  long until = 7L * 24 * 3600;
};

// A certificate for `subject_key` named `common_name`; `issuer` null makes
// it self-signed (and an authority).
Certificate new_certificate(EVP_PKEY* subject_key, const char* common_name, X509* issuer,
                            EVP_PKEY* issuer_key, const std::string& alt_names,
                            Role role = Role::server, Validity validity = {}) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "cannot make a certificate");
  X509* x = certificate.get();
  // The encoded version counts from zero: 2 means X.509 v3, which extensions require.
  check(X509_set_version(x, 2) == 1, "cannot set the version");

  // A random serial keeps certificates of one issuer distinct without a counter. Clearing the top
  // bit leaves 127 random bits, for example 0xff becomes 0x7f in the first byte.
  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "cannot draw a serial number");
  serial_bytes[0] &= 0x7f;  // positive
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  check(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr,
        "cannot set the serial number");
  BN_free(serial);

  check(X509_gmtime_adj(X509_getm_notBefore(x), validity.from) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x), validity.until) != nullptr,
        "cannot set the validity");
  // This points into the certificate, so the entry added below changes the subject directly and
  // nothing is freed. It must be complete before a self-signed certificate copies it as its
  // issuer.
  X509_NAME* name = X509_get_subject_name(x);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "cannot set the subject");
  check(X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
        "cannot set the issuer");
  check(X509_set_pubkey(x, subject_key) == 1, "cannot set the public key");

  X509* signer = issuer != nullptr ? issuer : x;
  // The subject key identifier goes first: the authority key identifier copies the signer's, and a
  // self-signed certificate is its own signer.
  add_extension(x, signer, NID_subject_key_identifier, "hash");
  add_extension(x, signer, NID_authority_key_identifier, "keyid:always");
  // A null issuer makes an authority whatever the role says; the authority below is made with the
  // default role, server.
  if (issuer == nullptr || role == Role::authority) {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, signer, NID_key_usage, "critical,digitalSignature");
    // TLS peers check this purpose, so a client certificate does not pass as a server's, nor the
    // reverse.
    add_extension(x, signer, NID_ext_key_usage, role == Role::client ? "clientAuth" : "serverAuth");
    if (!alt_names.empty()) add_extension(x, signer, NID_subject_alt_name, alt_names.c_str());
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, hence the test for more than zero.
  check(X509_sign(x, issuer_key, EVP_sha256()) > 0, "cannot sign");
  return certificate;
}

File open_for_writing(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "wb"));
  if (file == nullptr) throw std::runtime_error("test certificates: cannot write " + path.string());
  return file;
}

void write_certificate(const std::filesystem::path& path, X509* certificate) {
  File file = open_for_writing(path);
  check(PEM_write_X509(file.get(), certificate) == 1, "cannot write a certificate");
}

// Writes `key` to `path`, readable by its owner only, as a client's key
// must be.
void write_private_key(const std::filesystem::path& path, EVP_PKEY* key) {
  // Passing the mode to open() means a newly created key file is never readable by others, not
  // even briefly.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  File file(fd < 0 ? nullptr : fdopen(fd, "wb"));
  if (file == nullptr) {
    // Only a successful fdopen hands the descriptor to the FILE; otherwise it still has to be
    // closed here.
    if (fd >= 0) close(fd);
    throw std::runtime_error("test certificates: cannot write " + path.string());
  }
  check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "cannot write a key");
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::vector<std::string>& server_names) {
  // The first name also becomes the server's common name, so front() below needs at least one.
  if (server_names.empty()) throw std::invalid_argument("test certificates: no server name");
  std::string alt_names;
  for (const std::string& name : server_names) {
    unsigned char address[16];
    const bool ip = inet_pton(AF_INET, name.c_str(), address) == 1 ||
                    inet_pton(AF_INET6, name.c_str(), address) == 1;
    alt_names += (alt_names.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
  }
  const Key ca_key = new_key();
  const Certificate ca =
      new_certificate(ca_key.get(), "KlineDesk test authority", nullptr, ca_key.get(), "");
  const Key server_key = new_key();
  const Certificate server = new_certificate(server_key.get(), server_names.front().c_str(),
                                             ca.get(), ca_key.get(), alt_names);

  const Key client_key = new_key();
  const Certificate client = new_certificate(client_key.get(), "KlineDesk test desktop", ca.get(),
                                             ca_key.get(), "", Role::client);
  const Key expired_key = new_key();
  // The offsets are -259200 and -86400 seconds, so the certificate is properly signed and fails on
  // its dates alone.
  const Certificate expired =
      new_certificate(expired_key.get(), "KlineDesk expired test desktop", ca.get(), ca_key.get(),
                      "", Role::client, {-3L * 24 * 3600, -24L * 3600});

  // The paths are matched to the fields by position, so their order must follow the struct's.
  TestCertificates files{folder / "ca.pem",
                         folder / "server.pem",
                         folder / "server-key.pem",
                         folder / "client.pem",
                         folder / "client-key.pem",
                         folder / "expired-client.pem",
                         folder / "expired-client-key.pem"};
  write_certificate(files.ca_cert, ca.get());
  write_certificate(files.server_cert, server.get());
  write_certificate(files.client_cert, client.get());
  write_private_key(files.client_key, client_key.get());
  write_certificate(files.expired_client_cert, expired.get());
  write_private_key(files.expired_client_key, expired_key.get());
  File key_file = open_for_writing(files.server_key);
  check(PEM_write_PrivateKey(key_file.get(), server_key.get(), nullptr, nullptr, 0, nullptr,
                             nullptr) == 1,
        "cannot write the server key");
  return files;
}

}  // namespace kd::test
