/*
 * Builds the GnuTLS credentials and sessions that QUIC connections run on, and makes a certificate
 * for a server to use. Both roles go through one shared setup, which fixes the TLS version,
 * ciphers, credentials and connection pointer; the client then adds name checks, and either role
 * its application protocols. Once the handshake has run, the chosen protocol and the certificate
 * verdict are read back from the same session. A session refers to its credentials without owning
 * them, so they must outlive it.
 */
#include "carriage/quic/tls.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <ctime>

#include "base/error.hpp"

namespace vellora::quic {
namespace {

// TLS 1.3 only, with the ciphers and groups QUIC uses; QUIC has no middlebox compatibility mode.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

// GnuTLS signals failure with negative values. The trust loaders return the number of certificates
// they read, so a positive result is a success too.
void check(int rv, const char* what) {
  if (rv < 0)
    throw Error(fmt::format("{}: {}", what, gnutls_strerror(rv)));
}

// Owns what GnuTLS hands out with gnutls_malloc.
struct Datum {
  // Starts out null, so the destructor has nothing to free when the call meant to fill it failed.
  gnutls_datum_t value{nullptr, 0};
  ~Datum() { gnutls_free(value.data); }
  std::string text() const {
    return std::string(reinterpret_cast<const char*>(value.data), value.size);
  }
};

// Borrows the string's bytes without copying, so the string must outlive the datum. The cast is
// there because gnutls_datum_t has no const form; the calls here only read through it.
gnutls_datum_t datum(const std::string& s) {
  return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
                        static_cast<unsigned>(s.size())};
}

// An empty list returns before `flags` is used, so a server without protocols demands none. GnuTLS
// copies the names into the session, which lets `list` go at the end of the call.
void set_alpn(gnutls_session_t session, const std::vector<std::string>& alpn, unsigned flags) {
  if (alpn.empty())
    return;
  std::vector<gnutls_datum_t> list;
  list.reserve(alpn.size());
  for (const auto& p : alpn)
    list.push_back(datum(p));
  check(gnutls_alpn_set_protocols(session, list.data(), static_cast<unsigned>(list.size()), flags),
        "couldn't set the application protocols");
}

TlsSession new_session(unsigned flags, const Credentials& credentials, void* conn_ref) {
  gnutls_session_t raw = nullptr;
  // QUIC marks the end of early data by its own packet types, so the TLS EndOfEarlyData message is
  // turned off.
  check(gnutls_init(&raw, flags | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA),
        "couldn't start a TLS session");
  // Owned from here on, so a throw from a later step still frees the session.
  TlsSession session(raw);
  const bool server = (flags & GNUTLS_SERVER) != 0;
  const int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
                                : ngtcp2_crypto_gnutls_configure_client_session(raw);
  if (configured != 0)
    throw Error("couldn't prepare the TLS session for QUIC");
  check(gnutls_priority_set_direct(raw, kPriority, nullptr), "couldn't set the TLS priorities");
  // GnuTLS keeps this pointer and takes no copy of the credentials.
  check(gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials.native()),
        "couldn't set the TLS credentials");
  // The ngtcp2 callbacks find the connection through this pointer, so it must stay valid while the
  // session is in use.
  gnutls_session_set_ptr(raw, conn_ref);
  return session;
}

bool is_ip_literal(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms. "::1" parses, but "[::1]"
  // does not and would count as a host name, so an address has to come without brackets.
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::shared_ptr<Credentials> Credentials::client(const std::string& extra_ca_file) {
  // The object exists before the allocation, so a throw further down frees whatever `native_`
  // holds by then.
  std::shared_ptr<Credentials> out(new Credentials);
  check(gnutls_certificate_allocate_credentials(&out->native_), "couldn't allocate credentials");
  // SSL_CERT_FILE stands for the system store, as it does for OpenSSL and so for the program's
  // other TLS connections.
  const char* replacement = std::getenv("SSL_CERT_FILE");
  // A variable that is set but empty counts as unset.
  if (replacement && *replacement) {
    check(gnutls_certificate_set_x509_trust_file(out->native_, replacement, GNUTLS_X509_FMT_PEM),
          "couldn't read the trusted certificates of SSL_CERT_FILE");
  } else {
    check(gnutls_certificate_set_x509_system_trust(out->native_),
          "couldn't read the system's trusted certificates");
  }
  // Adds to the trust loaded above and does not replace it.
  if (!extra_ca_file.empty()) {
    check(gnutls_certificate_set_x509_trust_file(out->native_, extra_ca_file.c_str(),
                                                 GNUTLS_X509_FMT_PEM),
          "couldn't read the extra trusted certificates");
  }
  return out;
}

std::shared_ptr<Credentials> Credentials::server(const std::string& certificate_pem,
                                                 const std::string& key_pem) {
  std::shared_ptr<Credentials> out(new Credentials);
  check(gnutls_certificate_allocate_credentials(&out->native_), "couldn't allocate credentials");
  const gnutls_datum_t cert = datum(certificate_pem);
  const gnutls_datum_t key = datum(key_pem);
  // Both PEM texts are parsed during the call, so borrowed datums are enough. A key that does not
  // belong to the certificate fails here, not at the first handshake.
  check(gnutls_certificate_set_x509_key_mem(out->native_, &cert, &key, GNUTLS_X509_FMT_PEM),
        "couldn't load the server certificate");
  return out;
}

Credentials::~Credentials() {
  if (native_)
    gnutls_certificate_free_credentials(native_);
}

void TlsSessionDeleter::operator()(gnutls_session_int* session) const {
  gnutls_deinit(session);
}

// `server_name` must stay alive and unchanged until the handshake is over: GnuTLS keeps the
// pointer given for verification, not a copy. The name sent as Server Name Indication is copied.
TlsSession make_client_session(const Credentials& credentials, const std::string& server_name,
                               const std::vector<std::string>& alpn, void* conn_ref) {
  auto session = new_session(GNUTLS_CLIENT, credentials, conn_ref);
  // The name is checked against the certificate, an address against its IP entries.
  gnutls_session_set_verify_cert(session.get(), server_name.c_str(), 0);
  // Server Name Indication carries host names only, never addresses.
  if (!is_ip_literal(server_name)) {
    check(gnutls_server_name_set(session.get(), GNUTLS_NAME_DNS, server_name.data(),
                                 server_name.size()),
          "couldn't set the server name");
  }
  set_alpn(session.get(), alpn, 0);
  return session;
}

TlsSession make_server_session(const Credentials& credentials, const std::vector<std::string>& alpn,
                               void* conn_ref) {
  auto session = new_session(GNUTLS_SERVER, credentials, conn_ref);
  set_alpn(session.get(), alpn, GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
  return session;
}

// The datum points into the session, so the name is copied out and may outlive it. A session that
// agreed on no protocol makes the call fail, which gives the empty string.
std::string selected_alpn(gnutls_session_int* session) {
  gnutls_datum_t chosen{nullptr, 0};
  if (gnutls_alpn_get_selected_protocol(session, &chosen) != 0 || !chosen.data)
    return {};
  return std::string(reinterpret_cast<const char*>(chosen.data), chosen.size);
}

// The status is a set of failure bits, zero when verification passed. GnuTLS reports all bits set
// when no verification has taken place, so asking too early gives a problem text and not an empty
// one.
std::string certificate_problem(gnutls_session_int* session) {
  const unsigned status = gnutls_session_get_verify_cert_status(session);
  if (status == 0)
    return {};
  Datum text;
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text.value, 0) < 0)
    return "the certificate is not trusted";
  return text.text();
}

// Fills in every field, signs, and only then exports: the signature covers the fields as they
// stand at that moment, so a new field has to be set before the signing call.
SelfSigned make_self_signed() {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  check(gnutls_x509_privkey_init(&key), "couldn't make a key");
  // Each handle gets its owner right after its init, so any later failure frees it.
  std::unique_ptr<gnutls_x509_privkey_int, void (*)(gnutls_x509_privkey_t)> key_owner(
      key, gnutls_x509_privkey_deinit);
  check(gnutls_x509_crt_init(&crt), "couldn't make a certificate");
  std::unique_ptr<gnutls_x509_crt_int, void (*)(gnutls_x509_crt_t)> crt_owner(
      crt, gnutls_x509_crt_deinit);
  check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "couldn't generate a key");
  check(gnutls_x509_crt_set_version(crt, 3), "couldn't set the certificate version");
  std::array<unsigned char, 16> serial{};
  check(gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()), "no random numbers");
  serial[0] &= 0x7f;  // a positive number
  check(gnutls_x509_crt_set_serial(crt, serial.data(), serial.size()), "couldn't set the serial");
  const std::time_t now = std::time(nullptr);
  // Backdated by an hour so that a peer whose clock runs somewhat behind still accepts it. The
  // whole span is nine days and one hour.
  check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "couldn't set the validity");
  check(gnutls_x509_crt_set_expiration_time(crt, now + 9 * 24 * 3600), "couldn't set the validity");
  check(gnutls_x509_crt_set_dn(crt, "CN=localhost", nullptr), "couldn't set the name");
  // The 9 is the length of "localhost" without its terminator; it has to change with the name.
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "localhost", 9,
                                             GNUTLS_FSAN_APPEND),
        "couldn't set the names");
  const unsigned char v4[4] = {127, 0, 0, 1};
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, v4, sizeof v4,
                                             GNUTLS_FSAN_APPEND),
        "couldn't set the names");
  unsigned char v6[16] = {};
  v6[15] = 1;
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, v6, sizeof v6,
                                             GNUTLS_FSAN_APPEND),
        "couldn't set the names");
  check(gnutls_x509_crt_set_key(crt, key), "couldn't set the key");
  // 0 marks it as no certificate authority, and -1 leaves out the path length.
  check(gnutls_x509_crt_set_basic_constraints(crt, 0, -1), "couldn't set the constraints");
  check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE),
        "couldn't set the key usage");
  check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0),
        "couldn't set the key purpose");
  // The certificate is passed as its own issuer, which makes it self-signed.
  check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0),
        "couldn't sign the certificate");
  SelfSigned out;
  Datum pem, der, key_pem;
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &pem.value), "couldn't export");
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der.value), "couldn't export");
  check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &key_pem.value), "couldn't export");
  out.certificate_pem = pem.text();
  out.key_pem = key_pem.text();
  // The hash is written straight into the vector, so it needs its full 32 bytes beforehand.
  out.sha256.resize(32);
  check(gnutls_hash_fast(GNUTLS_DIG_SHA256, der.value.data, der.value.size, out.sha256.data()),
        "couldn't hash the certificate");
  return out;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Two digits per byte keep the leading zero: 0x0a becomes "0a", so 32 bytes give 64 characters.
  for (unsigned char b : bytes)
    out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace vellora::quic
