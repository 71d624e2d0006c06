#include "net/https_client.h"

#include "net/shared_library.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/files.h"
#include "shell/strings.h"

namespace kd {
namespace {

// The functions of libcurl, and of the OpenSSL that libcurl itself uses, that
// the client calls. libcurl and the libraries it brings along (OpenSSL,
// GnuTLS, Kerberos, LDAP, SSH, ...) are many and large, and nothing needs
// them before the first request: they are loaded then, not when the program
// starts. Each function keeps the type its header declares. The OpenSSL
// functions are looked up through libcurl's own handle, which searches
// libcurl and the libraries it depends on: so the trusted store handed to a
// connection is made by the very OpenSSL that made the connection.
struct NetworkApi {
#define KD_FUNCTION(name) decltype(&::name) name = library.function<decltype(::name)>(#name)
  SharedLibrary library{"libcurl.so.4"};
  KD_FUNCTION(curl_global_init);
  KD_FUNCTION(curl_easy_strerror);
  KD_FUNCTION(curl_easy_init);
  KD_FUNCTION(curl_easy_setopt);
  KD_FUNCTION(curl_easy_getinfo);
  KD_FUNCTION(curl_easy_cleanup);
  KD_FUNCTION(curl_share_init);
  KD_FUNCTION(curl_share_setopt);
  KD_FUNCTION(curl_multi_init);
  KD_FUNCTION(curl_multi_cleanup);
  KD_FUNCTION(curl_multi_add_handle);
  KD_FUNCTION(curl_multi_remove_handle);
  KD_FUNCTION(curl_multi_perform);
  KD_FUNCTION(curl_multi_info_read);
  KD_FUNCTION(curl_multi_poll);
  KD_FUNCTION(curl_multi_wakeup);
  KD_FUNCTION(curl_slist_append);
  KD_FUNCTION(curl_slist_free_all);
  KD_FUNCTION(X509_STORE_new);
  KD_FUNCTION(X509_STORE_free);
  KD_FUNCTION(X509_STORE_add_cert);
  KD_FUNCTION(X509_STORE_add_lookup);
  KD_FUNCTION(X509_LOOKUP_hash_dir);
  KD_FUNCTION(X509_LOOKUP_ctrl);
  KD_FUNCTION(X509_INFO_free);
  KD_FUNCTION(BIO_new_mem_buf);
  KD_FUNCTION(BIO_free);
  KD_FUNCTION(PEM_X509_INFO_read_bio);
  KD_FUNCTION(OPENSSL_sk_num);
  KD_FUNCTION(OPENSSL_sk_value);
  KD_FUNCTION(OPENSSL_sk_free);
  KD_FUNCTION(ERR_clear_error);
  KD_FUNCTION(SSL_CTX_set1_cert_store);
  KD_FUNCTION(SSL_CTX_set_info_callback);
  KD_FUNCTION(SSL_get_state);
  KD_FUNCTION(PEM_read_bio_X509);
  KD_FUNCTION(PEM_read_bio_PrivateKey);
  KD_FUNCTION(X509_check_private_key);
  KD_FUNCTION(X509_free);
  KD_FUNCTION(EVP_PKEY_free);
#undef KD_FUNCTION

  // libcurl wants one global initialisation before the first handle; the
  // matching cleanup is left to the end of the process.
  NetworkApi() {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      throw NetError(NetError::Problem::cannot_init_curl, "", curl_easy_strerror(code),
                     NetError::Kind::setup);
    }
  }
};

// The functions, loaded and initialised by the first call. A function-local
// static is initialised exactly once even when several workers start their
// first request at the same moment; when loading fails, the call throws
// NetError of kind `setup` (naming the library and the loader's reason) and
// the next call tries again. The library stays loaded to the end.
const NetworkApi& api() {
  static const NetworkApi loaded;
  return loaded;
}

// What the requests of the process share: the trusted authorities as one
// certificate store, and a share handle through which transfers on any
// thread reuse name lookups and TLS sessions (a resumed session skips most
// of the handshake).
//
// curl's CAINFO (a file) and CAINFO_BLOB (memory) both replace the default
// bundle rather than add to it, and curl parses whichever it has again for
// every connection: about 150 system roots, several milliseconds per
// request. Instead the roots of the system bundle that this libcurl was
// built to use, followed by those of the extra file, are parsed once into an
// OpenSSL store that every connection takes (SSL_CTX_set1_cert_store counts
// references, and a store is safe to share between threads). The default CA
// folder, when libcurl has one, stays in force through the store's lookup
// of hashed names.
//
// Each set of trusted authorities (each extra file, and each content of it)
// has its own store and its own share handle: a TLS session resumed without
// a new look at the server's certificate must have been verified against
// the same authorities.
class Shared {
 public:
  // What one set of trusted authorities gives a transfer.
  struct Trust {
    std::shared_ptr<X509_STORE> store;
    CURLSH* share = nullptr;  // may be null: nothing is shared then
  };

  static Shared& get() {
    static Shared* shared = new Shared();  // lives to the end of the process
    return *shared;
  }

  // The trust for `extra_file` (empty for the system's roots only), for
  // connections that present the client certificate `client_cert_file`
  // (empty for none): a session resumed with a server must have been made
  // with the same certificate, or without one. Throws NetError when the
  // extra file cannot be read or holds no certificate.
  Trust trust(CURL* handle, const std::string& extra_file, const std::string& client_cert_file) {
    std::string extra;
    if (!extra_file.empty()) extra = read_certificate_file(extra_file);
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[{extra_file, client_cert_file}];
    if (!entry.trust.store || entry.extra != extra) {
      entry.extra = std::move(extra);
      // A share handle stays alive to the end: transfers may still use the
      // one being replaced, which is kept with the others.
      if (entry.trust.share != nullptr) retired_.push_back(entry.trust.share);
      entry.trust = {make_store(handle, entry.extra), make_share()};
    }
    return entry.trust;
  }

 private:
  CURLSH* make_share() {
    CURLSH* share = api().curl_share_init();
    if (share == nullptr) return nullptr;
    api().curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    api().curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    api().curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    api().curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    api().curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Connections are not shared: libcurl does not support sharing them
    // between threads that transfer at the same time.
    return share;
  }

  // One lock per kind of shared data, for all share handles alike.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks_[data % LOCKS].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks_[data % LOCKS].unlock();
  }

  static std::shared_ptr<X509_STORE> make_store(CURL* handle, const std::string& extra) {
    std::shared_ptr<X509_STORE> store(api().X509_STORE_new(), api().X509_STORE_free);
    if (!store)
      throw NetError(NetError::Problem::cannot_set_up_trust, "", "", NetError::Kind::setup);
    std::string bundle;
    char* system_bundle = nullptr;
    if (api().curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
        system_bundle != nullptr) {
      try {
        bundle =
            read_file(system_bundle, std::numeric_limits<std::size_t>::max(), ENGLISH_FILE_WORDS);
      } catch (const FileError&) {
        // No readable system bundle: the extra authorities alone are trusted.
      }
    }
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    bundle += extra;
    add_certificates(store.get(), bundle);
    char* system_folder = nullptr;
    if (api().curl_easy_getinfo(handle, CURLINFO_CAPATH, &system_folder) == CURLE_OK &&
        system_folder != nullptr) {
      if (X509_LOOKUP* lookup =
              api().X509_STORE_add_lookup(store.get(), api().X509_LOOKUP_hash_dir())) {
        // X509_LOOKUP_add_dir(lookup, system_folder, X509_FILETYPE_PEM).
        api().X509_LOOKUP_ctrl(lookup, X509_L_ADD_DIR, system_folder, X509_FILETYPE_PEM, nullptr);
      }
    }
    return store;
  }

  static void add_certificates(X509_STORE* store, const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        api().BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), api().BIO_free);
    if (!bio) throw NetError(NetError::Problem::cannot_set_up_trust, "", "", NetError::Kind::setup);
    STACK_OF(X509_INFO)* infos = api().PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (infos == nullptr) return;
    // The stack's own functions: sk_X509_INFO_num() and its kin are inline
    // wrappers around them.
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(infos);
    const int count = api().OPENSSL_sk_num(stack);
    for (int i = 0; i < count; ++i) {
      auto* info = static_cast<X509_INFO*>(api().OPENSSL_sk_value(stack, i));
      // The store takes a reference of its own.
      if (info->x509 != nullptr) api().X509_STORE_add_cert(store, info->x509);
      api().X509_INFO_free(info);
    }
    api().OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(infos));
    api().ERR_clear_error();  // a duplicate root is no failure
  }

  static constexpr int LOCKS = 8;
  std::mutex locks_[LOCKS];
  struct Entry {
    std::string extra;
    Trust trust;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
  std::vector<CURLSH*> retired_;  // replaced share handles, still in use
};

std::string seconds_text(long ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string megabytes_text(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// One transfer on its own easy handle, set up with what every request of
// this program shares: the URL, the allowed protocols, certificate
// verification, the extra trusted authorities, the connect time-out, the
// silence watch and the error detail. A kind of request (a GET, a streamed
// POST) sets only what is its own on handle() and then calls perform().
class Transfer {
 public:
  Transfer(std::string url, const HttpsOptions& options)
      : url_(std::move(url)),
        silence_timeout_ms_(options.silence_timeout_ms),
        stop_(options.stop),
        presents_certificate_(!options.client_cert_file.empty()) {
    handle_.reset(api().curl_easy_init());
    if (handle_ == nullptr) {
      throw NetError(NetError::Problem::cannot_create_request, url_, "", NetError::Kind::setup);
    }
    set(CURLOPT_ERRORBUFFER, error_);
    set(CURLOPT_URL, url_.c_str());
    // Only the web: no file:// or other schemes, and no redirects.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);  // requests run on worker threads
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The trusted authorities come from the shared store (see Shared); curl
    // itself loads no file or folder for any connection.
    const Shared::Trust trust =
        Shared::get().trust(handle_.get(), options.extra_ca_file, options.client_cert_file);
    store_ = trust.store;
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_context);
    set(CURLOPT_SSL_CTX_DATA, this);
    if (trust.share != nullptr) set(CURLOPT_SHARE, trust.share);
    if (presents_certificate_) {
      set(CURLOPT_SSLCERT, options.client_cert_file.c_str());
      set(CURLOPT_SSLCERTTYPE, "PEM");
      set(CURLOPT_SSLKEY, options.client_key_file.c_str());
      set(CURLOPT_SSLKEYTYPE, "PEM");
      // An empty passphrase, so that a key that wants one fails at once
      // instead of OpenSSL asking for it on the terminal.
      set(CURLOPT_KEYPASSWD, "");
    }
    set(CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    // Compressed replies are much smaller (candle lists shrink to a fifth).
    // gzip and deflate are cheap for the server too; brotli at the quality
    // some servers use can keep them busy, and silent, for seconds.
    set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    set(CURLOPT_USERAGENT, "KlineDesk");
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* handle() { return handle_.get(); }

  template <typename Value>
  void set(CURLoption option, Value value) {
    const CURLcode code = api().curl_easy_setopt(handle_.get(), option, value);
    if (code != CURLE_OK) {
      throw NetError(NetError::Problem::cannot_prepare_request, url_,
                     api().curl_easy_strerror(code), NetError::Kind::setup);
    }
  }

  // Runs the transfer, handing the body to `sink` piece by piece, and
  // returns the status code. When `head_sink` is given, it receives the
  // reply's head first: just before the first piece of the body, or after
  // the transfer when the body is empty. A sink that returns false ends the
  // transfer early and successfully. Throws NetError when the transfer
  // fails, or rethrows what a sink threw (the transfer then stops at once).
  long perform(BodySink sink, HeadSink head_sink = {}) {
    sink_ = std::move(sink);
    head_sink_ = std::move(head_sink);
    if (head_sink_) {
      set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
      set(CURLOPT_HEADERDATA, this);
    }
    error_[0] = '\0';
    const CURLcode code = run();
    if (sink_error_) std::rethrow_exception(sink_error_);
    if (stopped_) {
      throw NetError(NetError::Problem::request_stopped, url_, "", NetError::Kind::stopped);
    }
    if (fell_silent_) {
      throw NetError(NetError::Problem::no_reply, url_, "", NetError::Kind::silent,
                     seconds_text(silence_timeout_ms_));
    }
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && stopped_early_)) {
      throw describe_failure(code);
    }
    deliver_head();
    long status = 0;
    api().curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  // Runs the transfer on a multi handle of its own, so that a request to
  // stop can wake the wait for the network at once (curl_multi_wakeup may
  // be called from any thread) instead of at the next progress call, which
  // comes only about once a second while the server is silent.
  CURLcode run() {
    struct MultiFree {
      void operator()(CURLM* multi) const { api().curl_multi_cleanup(multi); }
    };
    std::unique_ptr<CURLM, MultiFree> multi(api().curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (api().curl_multi_add_handle(multi.get(), handle()) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    {
      // The TLS callbacks run on this thread, inside curl_multi_perform.
      const ScopedHandshake handshaking(this);
      CURLM* waker = multi.get();
      std::stop_callback wake(stop_, [waker] { api().curl_multi_wakeup(waker); });
      for (;;) {
        int running = 0;
        const CURLMcode performed = api().curl_multi_perform(multi.get(), &running);
        if (stop_.stop_requested()) {
          stopped_ = true;
          break;
        }
        if (performed != CURLM_OK) {
          result = CURLE_FAILED_INIT;
          break;
        }
        if (running == 0) {
          int left = 0;
          while (CURLMsg* message = api().curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
          }
          break;
        }
        // Waits for the network, curl's own timers or a wake-up.
        if (api().curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
          result = CURLE_FAILED_INIT;
          break;
        }
      }
    }
    api().curl_multi_remove_handle(multi.get(), handle());
    return result;
  }

  // The transfer whose TLS handshake runs on this thread, for the
  // callbacks of OpenSSL, which are given the connection but not the
  // transfer: a transfer runs wholly on the thread that performs it.
  static inline thread_local Transfer* handshaking_ = nullptr;
  struct ScopedHandshake {
    explicit ScopedHandshake(Transfer* transfer) : before(handshaking_) { handshaking_ = transfer; }
    ~ScopedHandshake() { handshaking_ = before; }
    ScopedHandshake(const ScopedHandshake&) = delete;
    ScopedHandshake& operator=(const ScopedHandshake&) = delete;
    Transfer* before;
  };

  // Gives a new TLS connection the shared store of trusted authorities,
  // and watches its handshake for what tells a refused client certificate.
  static CURLcode on_ssl_context(CURL*, void* ssl_context, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    api().SSL_CTX_set1_cert_store(context, self->store_.get());
    api().SSL_CTX_set_info_callback(context, &Transfer::on_tls_event);
    return CURLE_OK;
  }

  // Notes that the server asked for a client certificate, and keeps the
  // fatal alert it sent, if any.
  static void on_tls_event(const SSL* ssl, int where, int value) {
    if (handshaking_ == nullptr) return;
    if ((where & SSL_CB_LOOP) != 0 && api().SSL_get_state(ssl) == TLS_ST_CR_CERT_REQ) {
      handshaking_->certificate_asked_ = true;
    }
    if ((where & SSL_CB_READ_ALERT) != 0 && (value >> 8) == SSL3_AL_FATAL) {
      handshaking_->alert_ = value & 0xff;
    }
  }

  // Whether the server's alert refuses the client's certificate: it is
  // bad, unsupported, revoked, expired, unknown, from an authority the
  // server does not know, not allowed in, or missing.
  bool certificate_alert() const {
    switch (alert_) {
      case SSL3_AD_BAD_CERTIFICATE:
      case SSL3_AD_UNSUPPORTED_CERTIFICATE:
      case SSL3_AD_CERTIFICATE_REVOKED:
      case SSL3_AD_CERTIFICATE_EXPIRED:
      case SSL3_AD_CERTIFICATE_UNKNOWN:
      case TLS1_AD_UNKNOWN_CA:
      case TLS1_AD_ACCESS_DENIED:
      case TLS13_AD_CERTIFICATE_REQUIRED:
        return true;
      default:
        return false;
    }
  }

  static NetError::Kind failure_kind(CURLcode code) {
    switch (code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
        return NetError::Kind::unreachable;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
        return NetError::Kind::untrusted;
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
      case CURLE_FAILED_INIT:
      case CURLE_NOT_BUILT_IN:
      case CURLE_BAD_FUNCTION_ARGUMENT:
      case CURLE_OUT_OF_MEMORY:
      case CURLE_UNKNOWN_OPTION:
        return NetError::Kind::setup;
      default:
        return NetError::Kind::broken;
    }
  }

  // "cannot reach URL: <curl's reason> (<curl's detail>; <the system's
  // reason>)", e.g. "cannot reach https://localhost:8443/csv/coin?...:
  // Couldn't connect to server (Failed to connect to localhost port 8443
  // after 0 ms; Connection refused)".
  NetError describe_failure(CURLcode code) const {
    // The sentence is KlineDesk's own; curl's and the system's reasons
    // follow as they give them.
    NetError::Problem problem = NetError::Problem::request_failed;
    switch (code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
        problem = NetError::Problem::cannot_reach;
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
        problem = NetError::Problem::no_trusted_connection;
        break;
      default:
        break;
    }
    // After the server asked for a client certificate, a refusal of it
    // (a TLS 1.2 server that gets none says only that the handshake
    // failed) is told as such. In TLS 1.3 the server judges the
    // certificate after the client's side of the handshake is done, while
    // the request goes out: its refusal may then end the transfer as a
    // failed read, or, when it has closed the connection before its alert
    // was read, as a failed write or an empty reply.
    long status = 0;
    api().curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    const bool broke_off =
        alert_ == 0 && status == 0 &&
        (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING);
    if (certificate_asked_ &&
        (certificate_alert() || alert_ == SSL3_AD_HANDSHAKE_FAILURE || broke_off)) {
      problem = presents_certificate_ ? NetError::Problem::client_certificate_refused
                                      : NetError::Problem::client_certificate_required;
    }
    const std::string reason = api().curl_easy_strerror(code);
    std::string what = reason;

    std::string detail = error_;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    // curl's detail often ends in the same reason ("Failed to connect to
    // localhost port 1 after 0 ms: Couldn't connect to server"); say it once.
    if (detail == reason) detail.clear();
    if (detail.ends_with(": " + reason)) detail.resize(detail.size() - reason.size() - 2);
    long os_errno = 0;
    if (api().curl_easy_getinfo(handle_.get(), CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK &&
        os_errno != 0) {
      const std::string system =
          std::error_code(static_cast<int>(os_errno), std::generic_category()).message();
      if (detail.find(system) == std::string::npos) {
        detail += detail.empty() ? system : "; " + system;
      }
    }
    if (!detail.empty()) what += " (" + detail + ")";
    if (problem == NetError::Problem::client_certificate_required) {
      return NetError(problem, url_, "", NetError::Kind::untrusted);
    }
    if (problem == NetError::Problem::client_certificate_refused) {
      return NetError(problem, url_, what, NetError::Kind::untrusted);
    }
    return NetError(problem, url_, what, failure_kind(code));
  }

  // Hands the head over once. The status code is curl's: that of the
  // server's final reply.
  void deliver_head() {
    if (!head_sink_ || head_delivered_) return;
    head_delivered_ = true;
    api().curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &head_.status);
    head_sink_(head_);
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t bytes = size * count;
    try {
      self->deliver_head();
      if (!self->sink_(std::string_view(data, bytes))) {
        self->stopped_early_ = true;
        return 0;  // a short count ends the transfer
      }
    } catch (...) {
      // An exception must not cross libcurl's C frames: keep it, stop the
      // transfer (a short count is a write error) and rethrow it afterwards.
      self->sink_error_ = std::current_exception();
      return 0;
    }
    return bytes;
  }

  // Collects the header block of the reply. Every status line starts a new
  // block, so interim replies ("100 Continue") and a proxy's answer are
  // replaced by the final reply's head; lines after the body has begun are
  // trailers and are left out.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t bytes = size * count;
    if (self->head_delivered_) return bytes;
    try {
      const std::string_view line(data, bytes);
      HttpHead& head = self->head_;
      if (line.starts_with("HTTP/")) {
        head = HttpHead{};
        // "HTTP/1.1 200 OK": the reason is what follows the code.
        const std::size_t code_start = line.find(' ');
        const std::size_t code_end =
            code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
        if (code_end != std::string_view::npos) {
          head.reason = trim(line.substr(code_end + 1));
        }
      } else if ((line.starts_with(' ') || line.starts_with('\t')) && !head.fields.empty()) {
        // An old-style continuation of the previous field's value.
        head.fields.back().second += ' ';
        head.fields.back().second += trim(line);
      } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        head.fields.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
      }
    } catch (...) {
      self->sink_error_ = std::current_exception();
      return 0;
    }
    return bytes;
  }

  // The stop watch and the silence watch. The silence watch starts when the request is about to be
  // sent (the connect time-out covers what comes before) and restarts whenever the byte counts
  // move. libcurl calls this often during a transfer and about once a second while nothing happens.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t down_now, curl_off_t,
                         curl_off_t up_now) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->stop_.stop_requested()) {
      self->stopped_ = true;
      return 1;  // aborts the transfer
    }
    const auto now = std::chrono::steady_clock::now();
    curl_off_t pretransfer = 0;
    api().curl_easy_getinfo(self->handle(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 || down_now != self->last_down_ || up_now != self->last_up_) {
      self->last_down_ = down_now;
      self->last_up_ = up_now;
      self->last_activity_ = now;
      return 0;
    }
    if (now - self->last_activity_ >= std::chrono::milliseconds(self->silence_timeout_ms_)) {
      self->fell_silent_ = true;
      return 1;  // aborts the transfer
    }
    return 0;
  }

  std::string url_;
  long silence_timeout_ms_;
  char error_[CURL_ERROR_SIZE] = {};
  BodySink sink_;
  HeadSink head_sink_;
  HttpHead head_;
  bool head_delivered_ = false;
  bool stopped_early_ = false;
  std::exception_ptr sink_error_;
  curl_off_t last_down_ = -1;
  curl_off_t last_up_ = -1;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
  bool fell_silent_ = false;
  std::stop_token stop_;
  bool stopped_ = false;
  std::shared_ptr<X509_STORE> store_;
  bool presents_certificate_ = false;
  bool certificate_asked_ = false;  // the server asked for a client certificate
  int alert_ = 0;                   // the fatal alert the server sent, if any
  // Last, so that the handle goes first: it refers to the members above.
  struct Cleanup {
    void operator()(CURL* handle) const { api().curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, Cleanup> handle_;
};

// Throws NetError when `more` bytes would take a body of `received` bytes
// beyond options.max_body_bytes: a reply that never ends, or that unpacks to
// far more than was sent, must not take all the memory there is.
void check_body_size(std::size_t received, std::size_t more, const HttpsOptions& options,
                     const std::string& url) {
  if (options.max_body_bytes != 0 && more > options.max_body_bytes - received) {
    throw NetError(NetError::Problem::reply_too_large, url, "", NetError::Kind::broken,
                   megabytes_text(options.max_body_bytes));
  }
}

}  // namespace

long https_get_streamed(const std::string& url, const HttpsOptions& options,
                        const BodySink& on_body) {
  Transfer transfer(url, options);
  transfer.set(CURLOPT_HTTPGET, 1L);
  std::size_t received = 0;
  return transfer.perform([&](std::string_view chunk) {
    check_body_size(received, chunk.size(), options, url);
    received += chunk.size();
    return on_body(chunk);
  });
}

HttpsResponse https_get(const std::string& url, const HttpsOptions& options) {
  Transfer transfer(url, options);
  transfer.set(CURLOPT_HTTPGET, 1L);
  HttpsResponse response;
  response.status = transfer.perform(
      [&](std::string_view chunk) {
        check_body_size(response.body.size(), chunk.size(), options, url);
        response.body.append(chunk);
        return true;
      },
      [&response](const HttpHead& head) { response.head = head; });
  return response;
}

void https_post_streamed(const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body, const HttpsOptions& options,
                         const HeadSink& on_head, const BodySink& on_body) {
  Transfer transfer(url, options);
  transfer.set(CURLOPT_POST, 1L);
  transfer.set(CURLOPT_POSTFIELDS, body.data());
  transfer.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // A compressed event stream reaches the reader only as fast as the
  // compressor fills its blocks; ask for the body as it is.
  transfer.set(CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
  struct SlistFree {
    void operator()(curl_slist* list) const { api().curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, SlistFree> list;
  auto add = [&list](const std::string& line) {
    curl_slist* longer = api().curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) {
      throw NetError(NetError::Problem::cannot_prepare_header, "", "", NetError::Kind::setup);
    }
    list.release();
    list.reset(longer);
  };
  for (const std::string& line : headers) add(line);
  // No "Expect: 100-continue" for large bodies: some servers never answer
  // it, and the wait for it only delays the request.
  add("Expect:");
  transfer.set(CURLOPT_HTTPHEADER, list.get());
  transfer.perform(on_body, on_head ? on_head : HeadSink([](const HttpHead&) {}));
}

std::optional<std::string> HttpHead::field(std::string_view name) const {
  for (const auto& [field_name, value] : fields) {
    if (equal_ignoring_case(field_name, name)) return value;
  }
  return std::nullopt;
}

std::string read_certificate_file(const std::string& path) {
  std::string pem;
  try {
    pem = read_file(path, MAX_CERTIFICATE_FILE_BYTES, ENGLISH_FILE_WORDS);
  } catch (const FileError& e) {
    throw NetError(NetError::Problem::cannot_read_certificates, path, e.reason(),
                   NetError::Kind::setup);
  }
  // A file without certificates would be skipped quietly and leave only a
  // puzzling verification failure later.
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    throw NetError(NetError::Problem::no_pem_certificate, path, "", NetError::Kind::setup);
  }
  return pem;
}

namespace {

// A passphrase callback that has none to give: an encrypted key fails to
// load instead of OpenSSL asking for its passphrase on the terminal.
int no_passphrase(char*, int, int, void*) {
  return 0;
}

// Holds a key's text and wipes it when it goes.
class WipedText {
 public:
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  ~WipedText() {
    volatile char* bytes = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) bytes[i] = 0;
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::unique_ptr<BIO, decltype(&BIO_free)> memory_bio(const std::string& text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      api().BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), api().BIO_free);
  if (!bio) throw NetError(NetError::Problem::cannot_set_up_trust, "", "", NetError::Kind::setup);
  return bio;
}

}  // namespace

void check_client_identity(const std::string& cert_file, const std::string& key_file) {
  const std::string pem = read_certificate_file(cert_file);
  // The key's access is looked at before a byte of it is read.
  struct stat status {};
  if (::stat(key_file.c_str(), &status) != 0) {
    throw NetError(NetError::Problem::cannot_read_key, key_file,
                   std::error_code(errno, std::generic_category()).message(),
                   NetError::Kind::setup);
  }
  if (S_ISREG(status.st_mode) && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw NetError(NetError::Problem::key_open_to_others, key_file, "", NetError::Kind::setup);
  }
  std::string text;
  try {
    text = read_file(key_file, MAX_KEY_FILE_BYTES, ENGLISH_FILE_WORDS);
  } catch (const FileError& e) {
    throw NetError(NetError::Problem::cannot_read_key, key_file, e.reason(), NetError::Kind::setup);
  }
  const WipedText key_text(std::move(text));

  const auto certificate_bio = memory_bio(pem);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      api().PEM_read_bio_X509(certificate_bio.get(), nullptr, no_passphrase, nullptr),
      api().X509_free);
  const auto key_bio = memory_bio(key_text.text());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      api().PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_passphrase, nullptr),
      api().EVP_PKEY_free);
  api().ERR_clear_error();
  if (!certificate) {
    throw NetError(NetError::Problem::no_pem_certificate, cert_file, "", NetError::Kind::setup);
  }
  if (!key) throw NetError(NetError::Problem::no_pem_key, key_file, "", NetError::Kind::setup);
  if (api().X509_check_private_key(certificate.get(), key.get()) != 1) {
    api().ERR_clear_error();
    throw NetError(NetError::Problem::key_mismatch, key_file, "", NetError::Kind::setup);
  }
}

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace kd
