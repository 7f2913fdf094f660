#pragma once
// The Huffman code of HTTP header compression (RFC 7541, Appendix B), which QPACK string
// literals may use.
#include <string>
#include <string_view>

#include "carriage/transport/codec.hpp"

namespace vellora::webtransport {

using transport::Bytes;
using transport::ByteView;

// Fails with H3Failure (QPACK decompression failed) on the end-of-string symbol, padding longer
// than seven bits or padding that is not all ones.
std::string huffman_decode(ByteView data);
Bytes huffman_encode(std::string_view text);

}  // namespace vellora::webtransport
