#include "corpus/corpus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "base/unicode.hpp"

namespace vellora::secrets::corpus {
namespace {

using Random = std::mt19937;

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

size_t number(Random& random, size_t low, size_t high) {
  return std::uniform_int_distribution<size_t>(low, high)(random);
}
template <typename T, size_t N>
const T& pick(Random& random, const T (&items)[N]) {
  return items[number(random, 0, N - 1)];
}

std::string draw(Random& random, std::string_view alphabet, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += alphabet[number(random, 0, alphabet.size() - 1)];
  return out;
}

// Random letters and digits with at least two of each kind, as generated keys are.
std::string mixed(Random& random, size_t n, std::string_view alphabet = kAlnum) {
  for (;;) {
    std::string s = draw(random, alphabet, n);
    auto count = [&](std::string_view set) {
      return std::count_if(s.begin(), s.end(), [&](char c) { return set.find(c) != set.npos; });
    };
    if (count(kDigits) >= 2 && count(kLower) >= 2 && count(kUpper) >= 2)
      return s;
  }
}

std::string password(Random& random) {
  static const char* const kWords[] = {"copper", "lantern", "otter",  "quartz", "meadow",
                                       "harbor", "violet",  "falcon", "ember",  "willow"};
  if (number(random, 0, 3) == 0)
    return fmt::format("{}{}{}", pick(random, kWords), pick(random, kWords),
                       number(random, 10, 99));
  return mixed(random, number(random, 12, 20), std::string(kAlnum) + "!#%*-_");
}

std::string base64(std::string_view bytes, bool url) {
  const std::string_view table = url ? kBase64Url : kBase64;
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += table[(buffer >> bits) & 63];
    }
  }
  if (bits > 0)
    out += table[(buffer << (6 - bits)) & 63];
  if (!url)
    while (out.size() % 4)
      out += '=';
  return out;
}

std::string jwt(Random& random) {
  const std::string payload =
      fmt::format(R"({{"sub":"{}","iat":{},"exp":{}}})", number(random, 1000, 99999999),
                  number(random, 1700000000, 1799999999), number(random, 1700000000, 1799999999));
  return "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9." + base64(payload, true) + "." +
         mixed(random, 43, kBase64Url);
}

std::string card_number(Random& random) {
  std::string digits = number(random, 0, 1) ? "4" : fmt::format("5{}", number(random, 1, 5));
  while (digits.size() < 15)
    digits += kDigits[number(random, 0, 9)];
  uint32_t sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    uint32_t d = uint32_t(digits[digits.size() - 1 - i] - '0');
    if (i % 2 == 0)
      d = d < 5 ? 2 * d : 2 * d - 9;
    sum += d;
  }
  digits += char('0' + (10 - sum % 10) % 10);
  return digits;
}

std::string provider_token(Random& random) {
  switch (number(random, 0, 13)) {
    case 0:
    case 1:
      return "sk_live_" + mixed(random, 24);
    case 2:
      return "rk_live_" + mixed(random, 24);
    case 3:
      return "ghp_" + mixed(random, 36);
    case 4:
      return "github_pat_" + mixed(random, 22) + "_" + mixed(random, 59);
    case 5:
      return "glpat-" + mixed(random, 20);
    case 6:
      return fmt::format("xoxb-{}-{}-{}", draw(random, kDigits, 11), draw(random, kDigits, 13),
                         mixed(random, 24));
    case 7:
      return "npm_" + mixed(random, 36);
    case 8:
      return "pypi-AgEIcHlwaS5vcmc" + mixed(random, 50, kBase64Url);
    case 9:
      return "hf_" + mixed(random, 34);
    case 10:
      return "sk-proj-" + mixed(random, 48, kBase64Url);
    case 11:
      return "AIza" + mixed(random, 35, kBase64Url);
    case 12:
      return "shpat_" + draw(random, kHex, 32);
    default:
      return "SG." + mixed(random, 22, kBase64Url) + "." + mixed(random, 43, kBase64Url);
  }
}

const char* const kUsers[] = {"dev", "oliver", "maria", "build", "ops", "kim", "app", "admin"};
const char* const kHosts[] = {"db.internal.net", "10.0.3.17", "pg.example.com",
                              "cache.acme.io",   "localhost", "mq.corp.example"};
const char* const kDirs[] = {"src", "lib", "tests", "scripts", "include", "cmd", "pkg"};
const char* const kFiles[] = {"main",    "region", "config", "handler", "parser",
                              "session", "store",  "client", "utils",   "server"};
const char* const kExts[] = {"cpp", "hpp", "py", "ts", "go", "rs", "json", "md", "yaml"};

std::string path(Random& random) {
  return fmt::format("{}/{}.{}", pick(random, kDirs), pick(random, kFiles), pick(random, kExts));
}
std::string uuid(Random& random) {
  return fmt::format("{}-{}-4{}-a{}-{}", draw(random, kHex, 8), draw(random, kHex, 4),
                     draw(random, kHex, 3), draw(random, kHex, 3), draw(random, kHex, 12));
}
std::string clock(Random& random) {
  return fmt::format("{:02}:{:02}:{:02}", number(random, 0, 23), number(random, 0, 59),
                     number(random, 0, 59));
}

// A line of `before` + secret + `after`.
Line planted(std::string_view before, std::string_view secret, std::string_view after = "") {
  const size_t b = unicode::to_scalars(std::string(before)).size();
  const size_t n = unicode::to_scalars(std::string(secret)).size();
  return Line{fmt::format("{}{}{}", before, secret, after), {{b, b + n}}};
}

Line provider_line(Random& random) {
  const std::string t = provider_token(random);
  switch (number(random, 0, 5)) {
    case 0:
      return planted("$ curl -u ", t, ": https://api.example.com/v1/charges");
    case 1:
      return planted("export API_TOKEN=", t);
    case 2:
      return planted("  token: ", t);
    case 3:
      return planted("client = Client(\"", t, "\")");
    case 4:
      return planted(fmt::format("[{}] using key ", clock(random)), t, " for upload");
    default:
      return planted("$ gh auth login --with-token ", t);
  }
}

Line cloud_line(Random& random) {
  switch (number(random, 0, 4)) {
    case 0:
      return planted("aws_access_key_id = ",
                     "AKIA" + draw(random, std::string(kUpper) + std::string(kDigits), 16));
    case 1:
      return planted("AWS_SECRET_ACCESS_KEY=", mixed(random, 40, kBase64));
    case 2:
      return planted("aws_secret_access_key = ", mixed(random, 40, kBase64));
    case 3:
      return planted("DefaultEndpointsProtocol=https;AccountName=store;AccountKey=",
                     mixed(random, 86, kBase64) + "==", ";");
    default:
      return planted("  \"private_key_id\": \"", draw(random, kHex, 40), "\",");
  }
}

Line jwt_line(Random& random) {
  const std::string t = jwt(random);
  switch (number(random, 0, 3)) {
    case 0:
      return planted("id_token=", t);
    case 1:
      return planted("{\"access_token\": \"", t, "\", \"expires_in\": 3600}");
    case 2:
      return planted("jwt: ", t);
    default:
      return planted(fmt::format("{} DEBUG auth: issued ", clock(random)), t);
  }
}

Line url_line(Random& random) {
  static const char* const kSchemes[] = {"postgres", "mysql", "redis", "amqp", "mongodb"};
  const std::string pw = password(random);
  const std::string user = pick(random, kUsers);
  switch (number(random, 0, 3)) {
    case 0:
      return planted(fmt::format("DATABASE_URL={}://{}:", pick(random, kSchemes), user), pw,
                     fmt::format("@{}:5432/app", pick(random, kHosts)));
    case 1:
      return planted(fmt::format("$ git clone https://{}:", user), pw,
                     "@git.example.com/team/api.git");
    case 2:
      return planted(fmt::format("  url: {}://{}:", pick(random, kSchemes), user), pw,
                     fmt::format("@{}/queue", pick(random, kHosts)));
    default:
      return planted(fmt::format("connecting to {}://{}:", pick(random, kSchemes), user), pw,
                     fmt::format("@{}", pick(random, kHosts)));
  }
}

Line query_line(Random& random) {
  static const char* const kKeys[] = {"api_key", "access_token", "token",
                                      "sig",     "secret",       "password"};
  const std::string v = mixed(random, number(random, 20, 32));
  return planted(fmt::format("GET https://api.example.com/v2/items?page={}&{}=",
                             number(random, 1, 9), pick(random, kKeys)),
                 v, " HTTP/1.1");
}

Line assignment_line(Random& random) {
  const std::string pw = password(random);
  switch (number(random, 0, 8)) {
    case 0:
      return planted("DB_PASSWORD=", pw);
    case 1:
      return planted("REDIS_AUTHPASS=", pw);
    case 2:
      return planted("    password: ", pw);
    case 3:
      return planted("  \"client_secret\": \"", pw, "\",");
    case 4:
      return planted("const apiKey = \"", mixed(random, 32), "\";");
    case 5:
      return planted("SECRET_KEY = '", mixed(random, 40, std::string(kAlnum) + "!@#%^&*"), "'");
    case 6:
      return planted("passwd = ", pw);
    case 7:
      return planted("secret: \u201c", "otter lantern quartz meadow", "\"");
    default:
      return planted("smtp_pass: ", pw);
  }
}

Line cli_line(Random& random) {
  const std::string pw = password(random);
  switch (number(random, 0, 5)) {
    case 0:
      return planted("$ mysql -u root -p", pw, " billing");
    case 1:
      return planted("$ docker login -u ci --password ", pw, " registry.example.com");
    case 2:
      return planted(fmt::format("$ curl -u {}:", pick(random, kUsers)), pw,
                     " https://ci.example.com/api/json");
    case 3:
      return planted("$ vault login --token ", "hvs." + mixed(random, 24));
    case 4:
      return planted("$ pg_dump --password=", pw, " -h db.internal.net app");
    default:
      return planted("$ ./deploy.sh -p ", pw, " --env staging");
  }
}

Line header_line(Random& random) {
  switch (number(random, 0, 4)) {
    case 0:
      return planted("Authorization: Bearer ", mixed(random, 40, kBase64Url));
    case 1:
      return planted("Authorization: Basic ",
                     base64(fmt::format("admin:{}", password(random)), false));
    case 2:
      return planted("$ curl -H \"Authorization: token ", "ghp_" + mixed(random, 36),
                     "\" https://api.example.com/user");
    case 3:
      return planted("X-Api-Key: ", draw(random, kHex, 32));
    default:
      return planted("Authorization: Bearer ", jwt(random));
  }
}

Line cookie_line(Random& random) {
  switch (number(random, 0, 2)) {
    case 0:
      return planted("Cookie: session=", draw(random, kHex, 32), "; theme=dark");
    case 1:
      return planted("Set-Cookie: sid=", mixed(random, 32, kBase64Url),
                     "; Path=/; HttpOnly; Secure");
    default:
      return planted("-H 'Cookie: auth_token=", mixed(random, 28), "'");
  }
}

Line card_line(Random& random) {
  const std::string n = card_number(random);
  switch (number(random, 0, 3)) {
    case 0:
      return planted("card: ", fmt::format("{} {} {} {}", n.substr(0, 4), n.substr(4, 4),
                                           n.substr(8, 4), n.substr(12, 4)));
    case 1:
      return planted("  \"number\": \"",
                     fmt::format("{}-{}-{}-{}", n.substr(0, 4), n.substr(4, 4), n.substr(8, 4),
                                 n.substr(12, 4)),
                     "\",");
    case 2:
      return planted(fmt::format("[{}] charge ok for ", clock(random)), n, " amount=42.00");
    default:
      return planted("Card number ", n, " expires 04/29");
  }
}

std::vector<Line> key_block(Random& random) {
  static const char* const kKinds[] = {"RSA PRIVATE KEY", "OPENSSH PRIVATE KEY", "PRIVATE KEY",
                                       "EC PRIVATE KEY"};
  const std::string kind = pick(random, kKinds);
  std::vector<Line> lines;
  lines.push_back(Line{fmt::format("-----BEGIN {}-----", kind), {}, false});
  for (size_t i = 0; i < 3; ++i)
    lines.push_back(planted("", mixed(random, 64, kBase64)));
  lines.push_back(Line{fmt::format("-----END {}-----", kind), {}, false});
  return lines;
}

Line bare_line(Random& random) {
  switch (number(random, 0, 3)) {
    case 0:
      return planted("", mixed(random, 40));
    case 1:
      return planted("  ", mixed(random, 32, kBase64Url), "");
    case 2:
      return planted("Your recovery code is ", mixed(random, 28), " (keep it safe)");
    default:
      return planted(fmt::format("{} INFO sync: peer ", clock(random)), mixed(random, 44, kBase64),
                     " joined");
  }
}

// Lines long enough that the screen's width cuts their secret in two.
Item wrapped_item(Random& random) {
  Item item{Family::wrapped, {}, true};
  switch (number(random, 0, 2)) {
    case 0:
      item.lines.push_back(planted("$ export GITHUB_TOKEN=",
                                   "github_pat_" + mixed(random, 22) + "_" + mixed(random, 59)));
      break;
    case 1:
      item.lines.push_back(planted("curl -s -H \"Authorization: Bearer ", jwt(random),
                                   "\" https://api.example.com"));
      break;
    default:
      item.lines.push_back(
          planted("    password = \"", mixed(random, 16, std::string(kAlnum) + "!#%"), "\""));
      break;
  }
  return item;
}

Line look_alike_line(Random& random);

Line clean_line(Family kind, Random& random) {
  static const char* const kNames[] = {"count",  "items", "result", "buffer", "index",
                                       "config", "user",  "total",  "offset", "request"};
  const std::string a = pick(random, kNames), b = pick(random, kNames);
  switch (kind) {
    case Family::code: {
      const std::string lines[] = {
          fmt::format("    for (size_t i = 0; i < {}.size(); ++i) {{", a),
          fmt::format("def load_{}({}, {}=None):", a, a, b),
          fmt::format("        return {} + {} * {}", a, b, number(random, 2, 64)),
          fmt::format("const {} = await fetch(\"/api/{}/\" + id);", a, b),
          fmt::format("  if (!{}) throw new Error(\"missing {}\");", a, b),
          fmt::format("#include <{}>", pick(random, kFiles)),
          fmt::format("// Keep the {} before the {} is read", a, b),
          fmt::format("    {}[{}] = {}.get('{}', {});", a, number(random, 0, 9), b, a,
                      number(random, 0, 100)),
      };
      return {pick(random, lines), {}};
    }
    case Family::log: {
      const std::string lines[] = {
          fmt::format("[2026-12-{:02} {}] INFO api: request completed in {}ms",
                      number(random, 1, 28), clock(random), number(random, 2, 900)),
          fmt::format("{} WARN worker: retrying in {}s (attempt {})", clock(random),
                      number(random, 1, 30), number(random, 1, 5)),
          fmt::format("{} ERROR db: connection closed by peer {}:5432", clock(random),
                      pick(random, kHosts)),
          fmt::format("64 bytes from 10.0.{}.{}: icmp_seq={} ttl=64 time={}.{} ms",
                      number(random, 0, 255), number(random, 1, 254), number(random, 1, 99),
                      number(random, 0, 90), number(random, 0, 9)),
          fmt::format("   Compiling {} v0.{}.{} (/home/{}/src/{})", pick(random, kFiles),
                      number(random, 1, 9), number(random, 0, 30), pick(random, kUsers),
                      pick(random, kFiles)),
      };
      return {pick(random, lines), {}};
    }
    case Family::shell: {
      const std::string lines[] = {
          fmt::format("$ ssh -p {} {}@build.example.com", number(random, 2000, 2999),
                      pick(random, kUsers)),
          fmt::format("$ docker run -p {}:80 --name web nginx:1.{}", number(random, 3000, 9000),
                      number(random, 20, 27)),
          fmt::format("$ mkdir -p /tmp/build/{}", pick(random, kDirs)),
          fmt::format("$ sort -u {}.txt | head -n {}", pick(random, kFiles), number(random, 5, 50)),
          fmt::format("$ git add -p {}", path(random)),
          fmt::format("$ git log --oneline -n {} --author={}", number(random, 3, 20),
                      pick(random, kUsers)),
          fmt::format("$ kubectl get pods -n {} -o wide", pick(random, kFiles)),
          fmt::format("-rw-r--r-- 1 {} staff {} Dec {} {} {}", pick(random, kUsers),
                      number(random, 12, 250000), number(random, 1, 28), clock(random).substr(0, 5),
                      path(random)),
      };
      return {pick(random, lines), {}};
    }
    case Family::prose: {
      static const char* const kSentences[] = {
          "Reset your password from the account page if you forget it.",
          "The API key rotates every ninety days, so plan for it.",
          "Each token expires after one hour; the client renews it.",
          "We shipped the new release last night and nothing broke.",
          "Please check the numbers in the second table before we send it.",
          "Could you share your screen and walk us through the changes?",
          "The secret to a quiet build is a warm cache and few surprises.",
          "Lunch is at noon in the small room on the third floor.",
          "Authorization is checked by the gateway before any handler runs.",
          "Cookies are set only after the visitor agrees to them.",
      };
      return {pick(random, kSentences), {}};
    }
    case Family::uuid_path: {
      const std::string lines[] = {
          fmt::format("/var/lib/docker/volumes/{}/_data", uuid(random)),
          fmt::format("GET /v1/users/{}/avatar 200 {}ms", uuid(random), number(random, 2, 90)),
          fmt::format("  \"id\": \"{}\",", uuid(random)),
          fmt::format("Created job {} in queue {}", uuid(random), pick(random, kFiles)),
      };
      return {pick(random, lines), {}};
    }
    case Family::hash: {
      const std::string lines[] = {
          fmt::format("Fixed in commit {}, see the notes.", draw(random, kHex, 40)),
          fmt::format("sha256: {}", draw(random, kHex, 64)),
          fmt::format("commit {}", draw(random, kHex, 40)),
          fmt::format("{} Merge branch 'main' into {}", draw(random, kHex, 7),
                      pick(random, kFiles)),
          fmt::format("  integrity: sha512-{}==", draw(random, kHex, 20)),
      };
      return {pick(random, lines), {}};
    }
    case Family::placeholder: {
      const std::string lines[] = {
          "password: ********", "DB_PASSWORD=<your password here>",
          "API_KEY=${API_KEY}", "    token: null",
          "secret = \"\"",      "export GITHUB_TOKEN=$(cat ~/.config/token)",
          "Password: [hidden]",
      };
      return {pick(random, lines), {}};
    }
    case Family::look_alike:
      return look_alike_line(random);
    case Family::secret_code: {
      const std::string lines[] = {
          "password_hash = hash_password(form.password)",
          "if password_hash == stored_hash:",
          "def check_password(user, password):",
          "    token = request.headers.get(\"Authorization\")",
          "const token = getToken();",
          "  api_key: str = Field(default=None)",
          "    self.secret = secret",
          "    if (!password.empty()) login(user, password);",
      };
      const std::string line = pick(random, lines);
      // A getter named after the secret it returns, called with nothing, is taken for the
      // secret's value: the detector hides it by design (a stored credential reached through
      // a call reads the same), so it is drawn but counted neither clean nor secret.
      return {line, {}, line != "const token = getToken();"};
    }
    default: {
      static const char* const kMarkers[] = {
          "-----BEGIN CERTIFICATE-----",
          "-----END CERTIFICATE-----",
          "-----BEGIN PUBLIC KEY-----",
          "-----END PGP PUBLIC KEY BLOCK-----",
          "# paste the -----BEGIN PUBLIC KEY----- block here",
      };
      return {pick(random, kMarkers), {}};
    }
  }
}

// Lines (one or a few) that give a value its meaning by a format's own place for it.
std::vector<Line> format_lines(Random& random) {
  const std::string pw = password(random);
  switch (number(random, 0, 8)) {
    case 0:
      return {planted("machine git.example.com login deploy password ", pw)};
    case 1:
      return {Line{"$ pass show work/db", {}}, planted("", pw)};
    case 2:
      return {
          planted("$ mysql -u app -p", draw(random, kLower, number(random, 10, 14)), " billing")};
    case 3:
      return {planted("db.internal:5432:app:app:", pw)};
    case 4:
      return {Line{"  - name: DB_PASSWORD", {}}, planted(R"(    value: ")", pw, R"(")")};
    case 5:
      return {Line{R"(variable "db_password" {)", {}}, Line{"  type    = string", {}},
              planted(R"(  default = ")", pw, R"(")"), Line{"}", {}}};
    case 6:
      return {planted("psk=", pw)};
    case 7:
      return {planted("requirepass ", pw)};
    default:
      return {planted("REDIS_URL=redis://default:", pw, "@10.0.3.17:6379")};
  }
}

std::vector<Line> labelled_lines(Random& random) {
  switch (number(random, 0, 2)) {
    case 0:
      return {Line{"Signing secret", {}}, planted("", draw(random, kHex, 64))};
    case 1:
      return {planted("Password          ", mixed(random, 14))};
    default:
      return {Line{"API key:", {}}, planted("  ", mixed(random, 32))};
  }
}

// The key's lines below its BEGIN line, which the editor scrolled away.
std::vector<Line> key_text_lines(Random& random) {
  std::vector<Line> lines;
  const std::string indent = number(random, 0, 1) ? "    " : "";
  for (size_t i = 0; i < 3; ++i)
    lines.push_back(planted(indent, mixed(random, 64, kBase64)));
  return lines;
}

Line look_alike_line(Random& random) {
  const std::string lines[] = {
      "npm install react@18.3.1 react-dom@18.3.1",
      R"(const sessionStorageKeyPrefix = "vellora:";)",
      "  fixtures: tests/fixtures/tokens.json",
      R"(DB_PASSWORD="")",
      R"(password: "********")",
      "api_key: xxxxxxxxxxxxxxxx",
      "password_hash = generate_password_hash(form.password.data)",
      "Merge pull request #412 from team/fix-token-refresh",
      R"(    auth = request.headers.get("Authorization", ""))",
  };
  return {pick(random, lines), {}};
}

Item secret_item(Family family, Random& random) {
  switch (family) {
    case Family::provider:
      return {family, {provider_line(random)}};
    case Family::cloud:
      return {family, {cloud_line(random)}};
    case Family::jwt:
      return {family, {jwt_line(random)}};
    case Family::url_password:
      return {family, {url_line(random)}};
    case Family::query:
      return {family, {query_line(random)}};
    case Family::assignment:
      return {family, {assignment_line(random)}};
    case Family::cli_flag:
      return {family, {cli_line(random)}};
    case Family::auth_header:
      return {family, {header_line(random)}};
    case Family::cookie:
      return {family, {cookie_line(random)}};
    case Family::card:
      return {family, {card_line(random)}};
    case Family::key_block:
      return {family, key_block(random)};
    case Family::bare_token:
      return {family, {bare_line(random)}};
    case Family::format:
      return {family, format_lines(random)};
    case Family::labelled:
      return {family, labelled_lines(random)};
    case Family::key_text:
      return {family, key_text_lines(random)};
    default:
      return wrapped_item(random);
  }
}

}  // namespace

std::string_view family_name(Family family) {
  switch (family) {
    case Family::provider:
      return "provider token";
    case Family::cloud:
      return "cloud key";
    case Family::jwt:
      return "signed token";
    case Family::url_password:
      return "URL password";
    case Family::query:
      return "query parameter";
    case Family::assignment:
      return "assignment";
    case Family::cli_flag:
      return "command flag";
    case Family::auth_header:
      return "auth header";
    case Family::cookie:
      return "cookie";
    case Family::card:
      return "card number";
    case Family::key_block:
      return "key block";
    case Family::bare_token:
      return "bare token";
    case Family::wrapped:
      return "wrapped value";
    case Family::code:
      return "code";
    case Family::log:
      return "log";
    case Family::shell:
      return "shell";
    case Family::prose:
      return "prose";
    case Family::uuid_path:
      return "UUID path";
    case Family::hash:
      return "hash";
    case Family::placeholder:
      return "placeholder";
    case Family::secret_code:
      return "secret handling";
    case Family::key_marker:
      return "key marker";
    case Family::format:
      return "credential format";
    case Family::labelled:
      return "labelled value";
    case Family::key_text:
      return "key text unarmoured";
    case Family::look_alike:
      return "look-alike";
  }
  return "";
}

bool is_secret_family(Family family) {
  return std::find(kSecretFamilies.begin(), kSecretFamilies.end(), family) != kSecretFamilies.end();
}

std::vector<Item> generate(uint32_t seed, size_t secret_items, size_t clean_items) {
  Random random(seed);
  std::vector<Item> secrets, clean;
  for (size_t i = 0; i < secret_items; ++i)
    secrets.push_back(secret_item(kSecretFamilies[i % kSecretFamilies.size()], random));
  for (size_t i = 0; i < clean_items; ++i) {
    const Family kind = kCleanKinds[i % kCleanKinds.size()];
    clean.push_back(Item{kind, {clean_line(kind, random)}});
  }
  // Interleaved so that every screen shows both.
  std::vector<Item> out;
  size_t s = 0, c = 0;
  while (s < secrets.size() || c < clean.size()) {
    const bool take_secret =
        c >= clean.size() || (s < secrets.size() && s * clean.size() <= c * secrets.size());
    out.push_back(take_secret ? std::move(secrets[s++]) : std::move(clean[c++]));
  }
  return out;
}

}  // namespace vellora::secrets::corpus
