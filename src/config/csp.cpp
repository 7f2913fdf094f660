/*
 * Writes the base content security policy as text and later extends it with script hashes.
 * served_policy parses the text into directives, edits the one for scripts and joins everything
 * again, so spacing is normalised on the way even when no hash is added. The hash sources it
 * receives are expected in the quoted form that sha256_source produces.
 */
#include "config/csp.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace vellora::config {

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
      ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n')
      ++i;
    if (i > start)
      out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    // When no semicolon is left, end is npos and substr takes the whole remainder.
    auto parts = words(policy.substr(0, end));
    // Empty pieces, as from ";;" or a closing semicolon, add no directive, so parts.front() is
    // read only when there is a name.
    if (!parts.empty()) {
      Directive d{parts.front(), {}};
      d.sources.assign(parts.begin() + 1, parts.end());
      out.push_back(std::move(d));
    }
    if (end == std::string_view::npos)
      break;
    policy.remove_prefix(end + 1);
  }
  return out;
}

// "https://host[:port]" -> "wss://host[:port]"; anything else is kept.
std::string websocket_origin(std::string_view origin) {
  if (origin.starts_with("https://"))
    return "wss://" + std::string(origin.substr(8));
  if (origin.starts_with("http://"))
    return "ws://" + std::string(origin.substr(7));
  return std::string(origin);
}

}  // namespace

std::string base_policy(std::string_view production_origin) {
  std::string origin(production_origin);
  while (origin.ends_with('/'))
    origin.pop_back();
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: " +
         origin +
         " http://localhost:5173 http://127.0.0.1:5173 http://localhost:8787 "
         "http://127.0.0.1:8787; connect-src ipc: http://ipc.localhost " +
         websocket_origin(origin) +
         " ws://localhost:8787 ws://127.0.0.1:8787 ws://localhost:5173 ws://127.0.0.1:5173";
}

std::string sha256_source(std::string_view script) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
  // Base64 of 32 digest bytes takes 4 * 11 = 44 characters, and EVP_EncodeBlock also writes a
  // terminating zero, hence 45. The returned n is 44 and leaves the zero out.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> text{};
  const int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), n) + "'";
}

std::string served_policy(std::string_view policy, const std::vector<std::string>& script_hashes) {
  auto directives = parse(policy);
  // Without hashes no script-src is created, since an empty one would stop scripts from falling
  // back to default-src.
  if (!script_hashes.empty()) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [](const Directive& d) { return d.name == "script-src"; });
    if (it == directives.end()) {
      directives.push_back({"script-src", {}});
      // push_back may have moved the vector's storage, so the iterator is taken afresh.
      it = directives.end() - 1;
    }
    // A script-src directive replaces default-src for scripts instead of adding to it; without
    // 'self' here the application's own script files would lose their permission.
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
      it->sources.insert(it->sources.begin(), "'self'");
    }
    for (const auto& hash : script_hashes) {
      // Scripts with identical bytes have the same hash, which is listed once.
      if (std::find(it->sources.begin(), it->sources.end(), hash) == it->sources.end()) {
        it->sources.push_back(hash);
      }
    }
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty())
      out += "; ";
    out += d.name;
    for (const auto& s : d.sources)
      out += " " + s;
  }
  return out;
}

}  // namespace vellora::config
