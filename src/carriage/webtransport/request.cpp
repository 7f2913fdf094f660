/*
 * Builds and checks the field lists of a WebTransport exchange without any I/O: callers encode and
 * send what it builds, and hand it what they decoded. The builders put pseudo-fields ahead of
 * regular ones, the order that check_fields demands, and both message parsers run check_fields
 * before they look at a value. A broken message throws H3Failure through malformed, whereas an
 * unreadable structured field gives an empty list or nullopt and leaves the decision to the
 * caller.
 */
#include "carriage/webtransport/request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "carriage/webtransport/failure.hpp"

namespace vellora::webtransport {
namespace {

[[noreturn]] void malformed(const std::string& why) {
  throw H3Failure(H3Error::message_error, "malformed HTTP/3 message: " + why);
}

// The cast matters because std::isalnum is undefined for a negative char. Colon and slash are in
// the set, so a token such as a/b is read whole.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~:/").find(c) != std::string_view::npos;
}

// Reads one item of a structured field from `text` at `pos`: a string or a token, then its
// parameters, which are skipped. nullopt when nothing readable is there.
std::optional<std::string> read_item(std::string_view text, std::size_t& pos) {
  std::string out;
  if (pos < text.size() && text[pos] == '"') {
    ++pos;
    for (;;) {
      if (pos >= text.size())
        return std::nullopt;
      const char c = text[pos++];
      if (c == '"')
        break;
      // A backslash may escape only a quote or another backslash: the text "a\"b" reads as a"b,
      // while "a\n" makes the whole item unreadable.
      if (c == '\\') {
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\\'))
          return std::nullopt;
        out.push_back(text[pos++]);
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
        return std::nullopt;
      out.push_back(c);
    }
  } else if (pos < text.size() &&
             (std::isalpha(static_cast<unsigned char>(text[pos])) || text[pos] == '*')) {
    while (pos < text.size() && is_token_char(text[pos]))
      out.push_back(text[pos++]);
  } else {
    // Numbers, byte sequences and inner lists start with other characters and end up here, as does
    // empty text.
    return std::nullopt;
  }
  // Parameters: ;key[=value]
  while (pos < text.size() && text[pos] == ';') {
    ++pos;
    // Stops in front of the comma, which the list parser needs to see as its separator: in a;q=1,
    // b the position is left on the comma.
    while (pos < text.size() && text[pos] != ';' && text[pos] != ',')
      ++pos;
  }
  return out;
}

void skip_spaces(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
    ++pos;
}

}  // namespace

// Writes the quoted form that read_item undoes: a"b goes out as "a\"b".
std::string sf_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// At the top of each round pos stands on the first character of an item, blanks already skipped.
// The text "a", b;x=1 gives a and b. Blank text gives an empty list, the same result as a failure.
std::vector<std::string> parse_sf_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  skip_spaces(text, pos);
  while (pos < text.size()) {
    auto item = read_item(text, pos);
    if (!item)
      return {};  // an unparsable list counts as absent, as RFC 8941 asks
    out.push_back(std::move(*item));
    skip_spaces(text, pos);
    if (pos >= text.size())
      break;
    // Two items with only a blank between them, as in a b, void the whole list, including what was
    // read so far.
    if (text[pos] != ',')
      return {};
    ++pos;
    skip_spaces(text, pos);
  }
  return out;
}

std::optional<std::string> parse_sf_item(std::string_view text) {
  std::size_t pos = 0;
  skip_spaces(text, pos);
  auto item = read_item(text, pos);
  skip_spaces(text, pos);
  // The item has to fill the text, so a list such as "a", "b" is no item: pos stops at the comma,
  // short of the end.
  if (!item || pos != text.size())
    return std::nullopt;
  return item;
}

Fields connect_request(const ConnectRequest& request) {
  Fields fields = {{":method", "CONNECT"},
                   {":protocol", "webtransport"},
                   {":scheme", "https"},
                   {":authority", request.authority},
                   {":path", request.path.empty() ? "/" : request.path},
                   {std::string(kDraftOffer), "1"}};
  // An empty offer sends no header at all. The protocols a and b go out as one value, "a", "b".
  if (!request.protocols.empty()) {
    std::string list;
    for (const auto& p : request.protocols) {
      if (!list.empty())
        list += ", ";
      list += sf_string(p);
    }
    fields.push_back({std::string(kAvailableProtocols), list});
  }
  if (!request.origin.empty())
    fields.push_back({"origin", request.origin});
  return fields;
}

Fields get_request(std::string_view authority, std::string_view path) {
  return {{":method", "GET"},
          {":scheme", "https"},
          {":authority", std::string(authority)},
          {":path", path.empty() ? "/" : std::string(path)}};
}

Fields connect_response(unsigned status, const std::optional<std::string>& protocol) {
  Fields fields = {{":status", std::to_string(status)}};
  // A refusal carries :status alone; the draft mark and the chosen protocol belong to a 2xx
  // answer.
  if (status >= 200 && status < 300) {
    fields.push_back({std::string(kDraftAnswer), "draft02"});
    if (protocol)
      fields.push_back({std::string(kSelectedProtocol), sf_string(*protocol)});
  }
  return fields;
}

void check_fields(const Fields& fields) {
  bool regular_seen = false;
  // Views into the names held by `fields`, which outlives this vector, so nothing is copied.
  std::vector<std::string_view> pseudo;
  for (const auto& f : fields) {
    if (f.name.empty())
      malformed("a field has an empty name");
    if (std::any_of(f.name.begin(), f.name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      malformed(fmt::format("the field name {} is not in lower case", f.name));
    }
    // Indexing the first character relies on the empty name having been thrown out above.
    if (f.name[0] == ':') {
      if (regular_seen)
        malformed(fmt::format("the pseudo-field {} follows a regular field", f.name));
      if (std::find(pseudo.begin(), pseudo.end(), f.name) != pseudo.end())
        malformed(fmt::format("the pseudo-field {} is repeated", f.name));
      pseudo.push_back(f.name);
      // Leaves before regular_seen is set, so more pseudo-fields may follow this one.
      continue;
    }
    regular_seen = true;
    static constexpr std::string_view kConnectionSpecific[] = {
        "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"};
    if (std::find(std::begin(kConnectionSpecific), std::end(kConnectionSpecific), f.name) !=
        std::end(kConnectionSpecific)) {
      malformed(fmt::format("the field {} is specific to a connection", f.name));
    }
  }
}

ConnectRequest parse_connect_request(const Fields& fields) {
  check_fields(fields);
  auto method = find_field(fields, ":method");
  // An empty optional compares unequal to the text, so one test covers both a missing and a wrong
  // method; the same holds for the protocol below.
  if (method != "CONNECT")
    malformed(fmt::format("the method is {}, not CONNECT", method.value_or("missing")));
  auto protocol = find_field(fields, ":protocol");
  if (protocol != "webtransport")
    malformed(fmt::format("the protocol is {}, not webtransport", protocol.value_or("missing")));
  ConnectRequest request;
  auto scheme = find_field(fields, ":scheme");
  auto authority = find_field(fields, ":authority");
  auto path = find_field(fields, ":path");
  if (!scheme || !authority || !path || authority->empty() || path->empty())
    malformed("an extended CONNECT needs :scheme, :authority and :path");
  if (*scheme != "https")
    malformed(fmt::format("the scheme is {}, not https", *scheme));
  request.authority = *authority;
  request.path = *path;
  // A missing or unreadable offer leaves the protocols empty and does not fail the request.
  if (auto offered = find_field(fields, kAvailableProtocols))
    request.protocols = parse_sf_list(*offered);
  request.origin = find_field(fields, "origin").value_or("");
  return request;
}

unsigned response_status(const Fields& fields) {
  check_fields(fields);
  auto status = find_field(fields, ":status");
  if (!status)
    malformed("the response has no :status");
  unsigned value = 0;
  // from_chars takes no sign or blank for an unsigned value and stops at the first non-digit. So
  // 2x0 fails because the end is not reached, 0200 fails on its length, and 099 has three digits
  // but is below 100.
  auto [end, ec] = std::from_chars(status->data(), status->data() + status->size(), value);
  if (ec != std::errc() || end != status->data() + status->size() || status->size() != 3 ||
      value < 100) {
    malformed(fmt::format("the status {} is not a number from 100 to 999", *status));
  }
  return value;
}

}  // namespace vellora::webtransport
