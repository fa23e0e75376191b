#include "apps/desktop/app/crash_reports/testing/loopback_ingest.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tracker-core/unicode.h"

namespace quorvane_lib::crash_reports::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* c) const { X509_free(c); }
};

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("couldn't make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed authority that is also the server's certificate, valid for
// 127.0.0.1 for a day.
std::unique_ptr<X509, KeyFree> make_certificate(EVP_PKEY* key) {
  std::unique_ptr<X509, KeyFree> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) throw std::runtime_error("couldn't sign the certificate");
  return cert;
}

}  // namespace

struct LoopbackIngest::Impl {
  std::filesystem::path ca_file;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<int> status{200};
  std::atomic<bool> finished{false};
  mutable std::mutex mutex;
  std::vector<Received> received;
};

LoopbackIngest::LoopbackIngest(const std::filesystem::path& folder) : impl_(std::make_unique<Impl>()) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("couldn't make a key");
  const auto cert = make_certificate(key.get());
  impl_->ca_file = folder / "ingest-ca.pem";
  FILE* out = std::fopen(impl_->ca_file.c_str(), "w");
  if (!out || PEM_write_X509(out, cert.get()) == 0) throw std::runtime_error("couldn't write the certificate");
  std::fclose(out);

  impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!impl_->server->is_valid()) throw std::runtime_error("couldn't set up the TLS server");
  Impl* impl = impl_.get();
  impl_->server->Post(R"(.*)", [impl](const httplib::Request& req, httplib::Response& res) {
    Received r{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) r.headers.emplace(tracker_core::unicode::ascii_lower(name), value);
    {
      std::lock_guard lock(impl->mutex);
      impl->received.push_back(std::move(r));
    }
    res.status = impl->status.load();
    res.set_content("{}", "application/json");
  });
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("couldn't listen on 127.0.0.1");
  impl_->thread = std::thread([impl] {
    impl->server->listen_after_bind();
    impl->finished.store(true);
  });
}

LoopbackIngest::~LoopbackIngest() {
  // A stop before the accept loop runs would be lost and the join would hang.
  while (!impl_->server->is_running() && !impl_->finished.load()) std::this_thread::yield();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackIngest::port() const { return impl_->port; }
const std::filesystem::path& LoopbackIngest::ca_file() const { return impl_->ca_file; }
void LoopbackIngest::answer_with(int status) { impl_->status.store(status); }

std::vector<Received> LoopbackIngest::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace quorvane_lib::crash_reports::testing
