#pragma once
// QPACK field sections (RFC 9204) with the static table and literals only. This side never lets
// the peer use a dynamic table (its capacity stays 0), so a section that refers to one is an
// error; literals may arrive Huffman-coded, and are sent plain.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carriage/transport/codec.hpp"

namespace vellora::webtransport {

using transport::Bytes;
using transport::ByteView;

struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};
using Fields = std::vector<Field>;

// The value of the first field named `name`, if any.
std::optional<std::string> find_field(const Fields& fields, std::string_view name);

// An entry of the static table: the index of the exact pair, else of the first entry with the
// name (flagged by `name_only`).
struct StaticMatch {
  std::size_t index = 0;
  bool name_only = false;
};
std::optional<StaticMatch> static_lookup(std::string_view name, std::string_view value);
// The static table's entry at `index`; nullopt past its end.
std::optional<Field> static_entry(std::uint64_t index);

// A field section: an exact static entry becomes an indexed line, a static name a literal with
// name reference, anything else a literal with literal name.
Bytes encode_fields(const Fields& fields);

// What the peer may send in one section, counted as RFC 9114 does (name + value + 32 per line).
inline constexpr std::size_t kMaxFieldSectionSize = 64 * 1024;

// Fails with H3Failure (QPACK decompression failed) on a malformed or truncated section, a
// reference to a dynamic table, or a section larger than `max_size` (excessive load).
Fields decode_fields(ByteView section, std::size_t max_size = kMaxFieldSectionSize);

// The prefixed integers of RFC 7541 section 5.1: the low `prefix_bits` of the first byte, which
// keeps `flags` in its high bits.
void encode_prefixed(Bytes& out, std::uint8_t flags, int prefix_bits, std::uint64_t value);

}  // namespace vellora::webtransport
