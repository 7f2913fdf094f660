#pragma once
// The secret corpus: lines that hold a secret of every family the detector knows, and clean
// lines of code, logs, listings and prose that must stay visible, drawn from a seeded generator
// so that a run is repeatable and no secret is ever written down. Each item is one logical line
// (or a few, for key blocks) with the character ranges that must not be readable.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora::secrets::corpus {

enum class Family {
  provider,      // provider token formats (payment, code hosting, chat, package registries...)
  cloud,         // cloud access key ids, secret keys and account keys
  jwt,           // signed web tokens
  url_password,  // scheme://user:pass@host
  query,         // ?token=... in a URL
  assignment,    // env, config and code assignments to a secret key
  cli_flag,      // -u user:pass, -p, --password, --token
  auth_header,   // Authorization, X-Api-Key
  cookie,        // Cookie and Set-Cookie headers
  card,          // payment card numbers
  key_block,     // private key blocks
  bare_token,    // random-looking tokens with nothing around them
  wrapped,       // a value that a terminal or an editor wraps onto the next line
  format,        // a format's own place: .netrc, .pgpass, pass show, name/value, a directive
  labelled,      // a value under or beside its label, as a page, a form or a dialog shows it
  key_text,      // an armoured key's lines scrolled so that its BEGIN line is off the screen
  // clean kinds
  code,
  log,
  shell,
  prose,
  uuid_path,    // UUIDs in paths and URLs
  hash,         // commit ids and digests in prose and logs
  placeholder,  // ********, <your key>, ${VAR}
  secret_code,  // code that handles secrets without holding one (password_hash = ...)
  key_marker,   // certificate and public key markers
  look_alike,   // names, versions, paths and empty values that resemble a credential
};
inline constexpr std::array kSecretFamilies = {
    Family::provider, Family::cloud,      Family::jwt,       Family::url_password,
    Family::query,    Family::assignment, Family::cli_flag,  Family::auth_header,
    Family::cookie,   Family::card,       Family::key_block, Family::bare_token,
    Family::wrapped,  Family::format,     Family::labelled,  Family::key_text};
inline constexpr std::array kCleanKinds = {
    Family::code, Family::log,         Family::shell,       Family::prose,      Family::uuid_path,
    Family::hash, Family::placeholder, Family::secret_code, Family::key_marker, Family::look_alike};
std::string_view family_name(Family family);
bool is_secret_family(Family family);

// Characters [first, second) of a line's text (Unicode scalar values).
using Range = std::pair<size_t, size_t>;

struct Line {
  std::string text;
  std::vector<Range> secrets;
  // Lines that are neither secret nor clean (a key block's markers) are not scored.
  bool scored = true;
};

struct Item {
  Family family;
  std::vector<Line> lines;
  // A line a terminal must wrap: it is drawn cut at the screen's width.
  bool must_wrap = false;
};

// `secret_items` items with secrets (the families in turn) and `clean_items` clean ones, mixed.
std::vector<Item> generate(uint32_t seed, size_t secret_items, size_t clean_items);

}  // namespace vellora::secrets::corpus
