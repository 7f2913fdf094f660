// HTTP/3 and WebTransport input: the first byte picks the decoder (a QPACK field section, a
// stream of HTTP/3 frames, a stream of capsules), the rest is its input. A field section that
// decodes encodes back to the same fields; frames and capsules come out the same whatever
// pieces the stream arrives in.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "carriage/webtransport/capsule.hpp"
#include "carriage/webtransport/h3_frame.hpp"
#include "carriage/webtransport/qpack.hpp"
#include "check.hpp"

using namespace vellora;
using namespace vellora::webtransport;

namespace {

template <typename Parser, typename Out>
bool parse(ByteView input, std::size_t split, std::vector<Out>& out) {
  Parser parser;
  try {
    parser.feed(input.subspan(0, split), out);
    parser.feed(input.subspan(split), out);
  } catch (const Error&) {
    return false;
  }
  return true;
}

// DATA payload comes out in as many pieces as it arrived in; joined, it must be the same.
template <typename Out>
std::vector<Out> joined(std::vector<Out> items) {
  std::vector<Out> out;
  for (auto& item : items) {
    if (!out.empty() && item.type == 0 && out.back().type == 0) {
      out.back().payload.insert(out.back().payload.end(), item.payload.begin(), item.payload.end());
    } else {
      out.push_back(std::move(item));
    }
  }
  return out;
}

template <typename Parser, typename Out>
void same_in_pieces(ByteView input) {
  std::vector<Out> whole;
  const bool ok = parse<Parser, Out>(input, input.size(), whole);
  for (std::size_t split : {std::size_t{1}, input.size() / 2}) {
    if (split > input.size())
      continue;
    std::vector<Out> pieces;
    const bool again = parse<Parser, Out>(input, split, pieces);
    fuzz::require(ok == again, "a stream is refused only when split");
    if (!ok)
      continue;
    fuzz::require(joined(std::move(pieces)) == joined(whole), "a split stream reads differently");
  }
  for (const auto& item : whole) {
    if constexpr (std::is_same_v<Out, Capsule>) {
      if (item.type == capsule_type::close_session) {
        try {
          const auto close = decode_close_session(item.payload);
          fuzz::require(decode_close_session(encode_close_session(close).payload) == close,
                        "a close capsule decodes differently after encoding");
        } catch (const Error&) {
        }
      }
    } else if (item.type == frame_type::settings) {
      try {
        const auto settings = decode_settings(item.payload);
        const Bytes frame = encode_settings(settings);
        std::vector<Out> back;
        Parser parser;
        parser.feed(frame, back);
        fuzz::require(back.size() == 1 && decode_settings(back[0].payload) == settings,
                      "SETTINGS decode differently after encoding");
      } catch (const Error&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const ByteView input = fuzz::bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      Fields fields;
      try {
        fields = decode_fields(input);
      } catch (const Error&) {
        return 0;
      }
      try {
        fuzz::require(decode_fields(encode_fields(fields)) == fields,
                      "a field section decodes differently after encoding");
      } catch (const Error& e) {
        fuzz::mismatch(e.what());
      }
      break;
    }
    case 1:
      same_in_pieces<FrameParser, FrameParser::Frame>(input);
      break;
    default:
      same_in_pieces<CapsuleParser, Capsule>(input);
      break;
  }
  return 0;
}
