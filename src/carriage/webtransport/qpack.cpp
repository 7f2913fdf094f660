/*
 * Turns header fields into QPACK field sections and back, using the static table only. Encoding
 * asks static_lookup for each field and writes an index, a literal with an indexed name, or a
 * literal with its own name, with encode_prefixed writing the integers. Decoding walks the section
 * with an Input, whose position moves past each integer and string as it is read, and picks the
 * form from a line's leading bits. Whatever refers to a dynamic table, names a missing entry or
 * breaks off early ends in an H3Failure.
 */
#include "carriage/webtransport/qpack.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "carriage/webtransport/failure.hpp"
#include "carriage/webtransport/huffman.hpp"

namespace vellora::webtransport {
namespace {

// The views point at string literals, so they never dangle. An entry's position in kStatic is its
// index on the wire, so the order must not change.
struct Entry {
  std::string_view name;
  std::string_view value;
};

// RFC 9204, Appendix A.
constexpr std::array<Entry, 99> kStatic = {{
    {":authority", ""},
    {":path", "/"},
    {"age", "0"},
    {"content-disposition", ""},
    {"content-length", "0"},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"referer", ""},
    {"set-cookie", ""},
    {":method", "CONNECT"},
    {":method", "DELETE"},
    {":method", "GET"},
    {":method", "HEAD"},
    {":method", "OPTIONS"},
    {":method", "POST"},
    {":method", "PUT"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "103"},
    {":status", "200"},
    {":status", "304"},
    {":status", "404"},
    {":status", "503"},
    {"accept", "*/*"},
    {"accept", "application/dns-message"},
    {"accept-encoding", "gzip, deflate, br"},
    {"accept-ranges", "bytes"},
    {"access-control-allow-headers", "cache-control"},
    {"access-control-allow-headers", "content-type"},
    {"access-control-allow-origin", "*"},
    {"cache-control", "max-age=0"},
    {"cache-control", "max-age=2592000"},
    {"cache-control", "max-age=604800"},
    {"cache-control", "no-cache"},
    {"cache-control", "no-store"},
    {"cache-control", "public, max-age=31536000"},
    {"content-encoding", "br"},
    {"content-encoding", "gzip"},
    {"content-type", "application/dns-message"},
    {"content-type", "application/javascript"},
    {"content-type", "application/json"},
    {"content-type", "application/x-www-form-urlencoded"},
    {"content-type", "image/gif"},
    {"content-type", "image/jpeg"},
    {"content-type", "image/png"},
    {"content-type", "text/css"},
    {"content-type", "text/html; charset=utf-8"},
    {"content-type", "text/plain"},
    {"content-type", "text/plain;charset=utf-8"},
    {"range", "bytes=0-"},
    {"strict-transport-security", "max-age=31536000"},
    {"strict-transport-security", "max-age=31536000; includesubdomains"},
    {"strict-transport-security", "max-age=31536000; includesubdomains; preload"},
    {"vary", "accept-encoding"},
    {"vary", "origin"},
    {"x-content-type-options", "nosniff"},
    {"x-xss-protection", "1; mode=block"},
    {":status", "100"},
    {":status", "204"},
    {":status", "206"},
    {":status", "302"},
    {":status", "400"},
    {":status", "403"},
    {":status", "421"},
    {":status", "425"},
    {":status", "500"},
    {"accept-language", ""},
    {"access-control-allow-credentials", "FALSE"},
    {"access-control-allow-credentials", "TRUE"},
    {"access-control-allow-headers", "*"},
    {"access-control-allow-methods", "get"},
    {"access-control-allow-methods", "get, post, options"},
    {"access-control-allow-methods", "options"},
    {"access-control-expose-headers", "content-length"},
    {"access-control-request-headers", "content-type"},
    {"access-control-request-method", "get"},
    {"access-control-request-method", "post"},
    {"alt-svc", "clear"},
    {"authorization", ""},
    {"content-security-policy", "script-src 'none'; object-src 'none'; base-uri 'none'"},
    {"early-data", "1"},
    {"expect-ct", ""},
    {"forwarded", ""},
    {"if-range", ""},
    {"origin", ""},
    {"purpose", "prefetch"},
    {"server", ""},
    {"timing-allow-origin", "*"},
    {"upgrade-insecure-requests", "1"},
    {"user-agent", ""},
    {"x-forwarded-for", ""},
    {"x-frame-options", "deny"},
    {"x-frame-options", "sameorigin"},
}};

[[noreturn]] void fail(const std::string& why) {
  throw H3Failure(H3Error::qpack_decompression_failed, "invalid field section: " + why);
}

// Reads the section byte by byte; running short is a malformed section.
class Input {
 public:
  explicit Input(ByteView data) : data_(data) {}
  bool empty() const { return pos_ == data_.size(); }
  std::uint8_t peek() const {
    if (empty())
      fail("it ends in the middle of a line");
    return data_[pos_];
  }
  // Reads an integer that starts in the low prefix_bits of the current byte. A prefix of all ones
  // means that groups of 7 bits follow, lowest first, to be added to it: with 6 bits, ff 23 gives
  // 63 + 35 = 98. The bits above the prefix are ignored and the byte is consumed, so callers must
  // look at their flags first. The shift limit lets through eight following bytes, which keeps the
  // sum well inside 64 bits.
  std::uint64_t prefixed(int prefix_bits) {
    const std::uint8_t mask = static_cast<std::uint8_t>((1u << prefix_bits) - 1);
    std::uint64_t value = peek() & mask;
    ++pos_;
    if (value < mask)
      return value;
    int shift = 0;
    for (;;) {
      const std::uint8_t byte = peek();
      ++pos_;
      // Anything past 62 bits is beyond every length and index this side accepts.
      if (shift > 55)
        fail("an integer is too large");
      value += static_cast<std::uint64_t>(byte & 0x7f) << shift;
      shift += 7;
      if ((byte & 0x80) == 0)
        return value;
    }
  }
  // A string literal whose length has `prefix_bits` bits and whose Huffman flag is the bit above.
  std::string string(int prefix_bits) {
    // Peeked before prefixed() moves past the byte that holds both the flag and the start of the
    // length.
    const bool huffman = (peek() >> prefix_bits) & 1u;
    const std::uint64_t length = prefixed(prefix_bits);
    // Compared with what is left rather than added to pos_, so a huge length cannot wrap around.
    // The casts below rely on this check.
    if (length > data_.size() - pos_)
      fail("a string runs past its end");
    ByteView raw = data_.subspan(pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    if (huffman)
      return huffman_decode(raw);
    return std::string(raw.begin(), raw.end());
  }

 private:
  ByteView data_;
  // Never passes data_.size(): every step forward follows a successful peek() or the length check
  // in string(). empty() depends on that, since it tests for equality.
  std::size_t pos_ = 0;
};

// For indexes read from the wire, where a missing entry is an error of the peer and not just an
// empty result.
Field static_field(std::uint64_t index) {
  auto entry = static_entry(index);
  if (!entry)
    fail(fmt::format("static table index {} does not exist", index));
  return *entry;
}

}  // namespace

// Compares names exactly, including case, and returns a copy of the first match; later fields of
// the same name are not seen.
std::optional<std::string> find_field(const Fields& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.name == name)
      return f.value;
  }
  return std::nullopt;
}

// An exact match ends the search at once; otherwise the first entry with the name is kept. For
// :status, 404 gives index 27 in full, while 418 gives index 24 by name only. The scan cannot stop
// when the name changes, because :status entries appear again from index 63 on.
std::optional<StaticMatch> static_lookup(std::string_view name, std::string_view value) {
  std::optional<StaticMatch> by_name;
  for (std::size_t i = 0; i < kStatic.size(); ++i) {
    if (kStatic[i].name != name)
      continue;
    if (kStatic[i].value == value)
      return StaticMatch{.index = i, .name_only = false};
    if (!by_name)
      by_name = StaticMatch{.index = i, .name_only = true};
  }
  return by_name;
}

std::optional<Field> static_entry(std::uint64_t index) {
  if (index >= kStatic.size())
    return std::nullopt;
  const Entry& e = kStatic[static_cast<std::size_t>(index)];
  return Field{std::string(e.name), std::string(e.value)};
}

// The counterpart of Input::prefixed(). The flags must leave the low prefix_bits clear, as the
// value is ORed into them. With flags 0xc0 and 6 bits, 17 fits and gives d1, while 98 gives ff 23.
void encode_prefixed(Bytes& out, std::uint8_t flags, int prefix_bits, std::uint64_t value) {
  const std::uint64_t mask = (std::uint64_t{1} << prefix_bits) - 1;
  if (value < mask) {
    out.push_back(static_cast<std::uint8_t>(flags | value));
    return;
  }
  // A value equal to the mask also comes this way and is followed by a zero byte, since a prefix
  // of all ones announces more bytes.
  out.push_back(static_cast<std::uint8_t>(flags | mask));
  value -= mask;
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

namespace {

// Writes the text as it is, so the flags must leave the Huffman bit just above the prefix clear.
void encode_string(Bytes& out, std::uint8_t flags, int prefix_bits, std::string_view text) {
  encode_prefixed(out, flags, prefix_bits, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

Bytes encode_fields(const Fields& fields) {
  // Required Insert Count 0 and Base 0: no dynamic table.
  Bytes out{0x00, 0x00};
  for (const auto& f : fields) {
    auto match = static_lookup(f.name, f.value);
    if (match && !match->name_only) {
      encode_prefixed(out, 0xc0, 6, match->index);  // 11xxxxxx: indexed, static
    } else if (match) {
      // For :status 418 the index 24 does not fit into 4 bits, so the line is 5f 09, then the
      // length 03 and the three digits.
      encode_prefixed(out, 0x50, 4, match->index);  // 01N1xxxx: literal, static name
      encode_string(out, 0x00, 7, f.value);
    } else {
      encode_string(out, 0x20, 3, f.name);  // 001NHxxx: literal name
      encode_string(out, 0x00, 7, f.value);
    }
  }
  return out;
}

// Either returns all fields in the order of the section or throws; a partial list never gets out.
Fields decode_fields(ByteView section, std::size_t max_size) {
  Input in(section);
  if (in.prefixed(8) != 0)
    fail("it refers to a dynamic table, which this side does not keep");
  // The value is dropped, but its bytes must be consumed for the first line to start at the right
  // place.
  in.prefixed(7);  // the Base: meaningless without a dynamic table
  Fields fields;
  std::size_t size = 0;
  while (!in.empty()) {
    // Only peeked, because the low bits of this byte belong to the index or length that is read
    // next. The tests below go from the highest bit down, so each one can count on the bits before
    // it being zero.
    const std::uint8_t first = in.peek();
    Field field;
    if (first & 0x80) {
      // 1Txxxxxx: indexed field line
      if (!(first & 0x40))
        fail("an indexed line refers to the dynamic table");
      field = static_field(in.prefixed(6));
    } else if (first & 0x40) {
      // 01NTxxxx: literal with name reference
      if (!(first & 0x10))
        fail("a literal's name refers to the dynamic table");
      // The name's index comes first on the wire, so it must be read before the value. The N bit
      // is not looked at and does not show in the resulting field.
      field.name = static_field(in.prefixed(4)).name;
      field.value = in.string(7);
    } else if (first & 0x20) {
      // 001NHxxx: literal with literal name
      field.name = in.string(3);
      field.value = in.string(7);
    } else {
      // 0001xxxx and 0000Nxxx: post-base references
      fail("a line refers to the dynamic table");
    }
    // Counts the decoded sizes plus 32 bytes for each field, so Huffman-coded strings count at
    // full length and even empty fields use up the limit. A line for :method GET costs 7 + 3 + 32
    // = 42.
    size += field.name.size() + field.value.size() + 32;
    if (size > max_size) {
      throw H3Failure(H3Error::excessive_load,
                      fmt::format("a field section is larger than {} bytes", max_size));
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace vellora::webtransport
