#pragma once
// The colour space of a Y'CbCr picture: which matrix its colours were turned with. The capture,
// the colour converters, the video engine, the encoders and the mirror's RGBA all name it alike.
namespace vellora {

// Limited range in both: luma 16..235, chroma 16..240 around 128.
enum class ColourSpace { bt601, bt709 };

}  // namespace vellora
