/*
 * Converts strings to and from a canonical Huffman code that is defined by its code lengths alone.
 * The Code constructor numbers the symbols from those lengths, and table() builds it once for both
 * directions. Decoding grows a code bit by bit until it falls into the range of its length;
 * encoding collects codes in an integer and writes out full bytes. Malformed input leaves through
 * fail() as an H3Failure.
 */
#include "carriage/webtransport/huffman.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "carriage/webtransport/failure.hpp"

namespace vellora::webtransport {
namespace {

constexpr int kSymbols = 257;
constexpr int kEos = 256;
constexpr int kMaxLength = 30;

// Code lengths by symbol. The code is canonical: within one length, codes follow the symbols'
// order, so the lengths alone give every code.
constexpr std::array<std::uint8_t, kSymbols> kLengths = {
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 30, 28,
    28, 28, 28, 28, 28, 28, 28, 28, 6,  10, 10, 12, 13, 6,  8,  11, 10, 10, 8,  11, 8,  6,  6,  6,
    5,  5,  5,  6,  6,  6,  6,  6,  6,  6,  7,  8,  15, 6,  12, 10, 13, 6,  7,  7,  7,  7,  7,  7,
    7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  8,  7,  8,  13, 19, 13, 14, 6,
    15, 5,  6,  5,  6,  5,  6,  6,  6,  5,  7,  7,  6,  6,  6,  5,  6,  7,  6,  5,  5,  6,  7,  7,
    7,  7,  7,  15, 11, 14, 13, 28, 20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23,
    24, 24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22, 23, 23, 24, 22, 21, 20, 22, 22, 23, 23, 21,
    23, 22, 22, 24, 21, 22, 23, 23, 21, 21, 22, 21, 23, 22, 23, 23, 20, 22, 22, 22, 23, 22, 22, 23,
    26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26, 27, 27, 26, 24, 25, 19, 21, 26, 27, 27, 26, 27, 24,
    21, 21, 26, 26, 28, 27, 27, 27, 20, 24, 20, 21, 22, 21, 21, 23, 22, 22, 25, 25, 24, 24, 26, 23,
    26, 27, 26, 26, 27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26, 30};

struct Code {
  std::array<std::uint32_t, kSymbols> code{};
  // Per length: the first code of that length, where its symbols start in `sorted`, how many.
  std::array<std::uint32_t, kMaxLength + 1> first{};
  std::array<std::uint16_t, kMaxLength + 1> start{};
  std::array<std::uint16_t, kMaxLength + 1> count{};
  std::array<std::uint16_t, kSymbols> sorted{};

  Code() {
    for (int s = 0; s < kSymbols; ++s)
      sorted[static_cast<std::size_t>(s)] = static_cast<std::uint16_t>(s);
    // The sort must be stable: symbols of equal length have to stay in symbol order, or they would
    // get each other's codes.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](std::uint16_t a, std::uint16_t b) { return kLengths[a] < kLengths[b]; });
    std::uint32_t next = 0;
    int length = kLengths[sorted[0]];
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const int l = kLengths[sorted[i]];
      // Moving to a longer length appends zero bits to the next free code. The ten 5-bit codes are
      // 0 to 9, so the first 6-bit code is 10 << 1 = 20.
      next <<= (l - length);
      length = l;
      if (count[static_cast<std::size_t>(l)] == 0) {
        first[static_cast<std::size_t>(l)] = next;
        start[static_cast<std::size_t>(l)] = static_cast<std::uint16_t>(i);
      }
      ++count[static_cast<std::size_t>(l)];
      code[sorted[i]] = next++;
    }
  }
};

const Code& table() {
  // A local static is built on first use, and the language makes that safe when several threads
  // arrive at once.
  static const Code code;
  return code;
}

[[noreturn]] void fail(const char* why) {
  throw H3Failure(H3Error::qpack_decompression_failed,
                  std::string("invalid Huffman-coded string: ") + why);
}

}  // namespace

std::string huffman_decode(ByteView data) {
  const Code& t = table();
  std::string out;
  // The shortest code has 5 bits, so this many characters is the most the input can hold.
  out.reserve(data.size() * 8 / 5);
  std::uint32_t code = 0;
  int length = 0;
  for (std::uint8_t byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      code = (code << 1) | ((byte >> bit) & 1u);
      ++length;
      const auto l = static_cast<std::size_t>(length);
      // Codes of one length are consecutive, so the distance from the first one is the position
      // among its symbols. The bits 00011 are 3, the fourth 5-bit code, which is 'a'. The test
      // against first comes before the subtraction because the values are unsigned and would wrap.
      if (t.count[l] != 0 && code >= t.first[l] && code - t.first[l] < t.count[l]) {
        const int symbol = t.sorted[t.start[l] + (code - t.first[l])];
        if (symbol == kEos)
          fail("it contains the end-of-string symbol");
        out.push_back(static_cast<char>(symbol));
        code = 0;
        length = 0;
      } else if (length >= kMaxLength) {
        fail("a code is longer than any symbol's");
      }
    }
  }
  // What is left is padding: the first bits of the end-of-string symbol, all ones.
  if (length > 7)
    fail("the padding is longer than seven bits");
  // With no bits left over this compares 0 with 0, so empty input and input that ends exactly on a
  // code pass.
  if (code != (std::uint32_t{1} << length) - 1)
    fail("the padding is not all ones");
  return out;
}

Bytes huffman_encode(std::string_view text) {
  const Code& t = table();
  Bytes out;
  std::uint64_t bits = 0;
  int pending = 0;
  for (char c : text) {
    const auto symbol = static_cast<std::uint8_t>(c);
    // At most 7 bits wait from the previous character and a code adds at most 30, so the 64-bit
    // integer never overflows.
    bits = (bits << kLengths[symbol]) | t.code[symbol];
    pending += kLengths[symbol];
    while (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> pending));
    }
    // Drops the bits already written, keeping the integer small for the next shift.
    bits &= (std::uint64_t{1} << pending) - 1;
  }
  if (pending > 0) {
    // Fills the last byte with ones, as the decoder demands. A lone 'a' is 00011 and becomes
    // 00011111, or 0x1f.
    const int pad = 8 - pending;
    out.push_back(static_cast<std::uint8_t>((bits << pad) | ((1u << pad) - 1)));
  }
  return out;
}

}  // namespace vellora::webtransport
