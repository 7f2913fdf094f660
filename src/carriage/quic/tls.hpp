#pragma once
// The TLS side of a QUIC connection (GnuTLS): credentials for either role, the session that
// ngtcp2 drives, and a self-signed certificate for a server that has no other.
#include <memory>
#include <string>
#include <vector>

struct gnutls_session_int;
struct gnutls_certificate_credentials_st;

namespace vellora::quic {

// Certificate credentials, shared by every connection that uses them.
class Credentials {
 public:
  // A client's trust: the system store (or the file SSL_CERT_FILE names, as for OpenSSL), plus
  // the PEM file `extra_ca_file` when given (tests trust the test relay's own certificate so).
  // Throws when the store or the file cannot be read.
  static std::shared_ptr<Credentials> client(const std::string& extra_ca_file);
  // A server's certificate chain and private key, both PEM.
  static std::shared_ptr<Credentials> server(const std::string& certificate_pem,
                                             const std::string& key_pem);
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  gnutls_certificate_credentials_st* native() const { return native_; }

 private:
  Credentials() = default;
  gnutls_certificate_credentials_st* native_ = nullptr;
};

// A certificate made for loopback use: ECDSA P-256, valid for ten days (what browsers accept for
// a certificate pinned by its hash), for "localhost", 127.0.0.1 and ::1.
struct SelfSigned {
  std::string certificate_pem;
  std::string key_pem;
  // SHA-256 of the certificate's DER form.
  std::vector<unsigned char> sha256;
};
SelfSigned make_self_signed();

// Lower-case hexadecimal of `bytes`.
std::string hex(const std::vector<unsigned char>& bytes);

struct TlsSessionDeleter {
  void operator()(gnutls_session_int* session) const;
};
using TlsSession = std::unique_ptr<gnutls_session_int, TlsSessionDeleter>;

// A session set up for QUIC. A client verifies the server's certificate for `server_name` (a host
// name or an IP address) and offers `alpn` in order; a server picks from `alpn` in its own order
// and refuses a client that offers none of them. `conn_ref` is ngtcp2's way back to the
// connection.
TlsSession make_client_session(const Credentials& credentials, const std::string& server_name,
                               const std::vector<std::string>& alpn, void* conn_ref);
TlsSession make_server_session(const Credentials& credentials, const std::vector<std::string>& alpn,
                               void* conn_ref);

// The protocol chosen by ALPN; empty when none was.
std::string selected_alpn(gnutls_session_int* session);
// Why the peer's certificate was refused; empty when it was not.
std::string certificate_problem(gnutls_session_int* session);

}  // namespace vellora::quic
