#pragma once
// A real H.264 decoder for the tests (OpenH264's): what a viewer would see of an encoded stream.
#include <wels/codec_api.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vellora::testing {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;  // packed rows
};

class H264Decoder {
 public:
  H264Decoder() {
    if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) {
      throw std::runtime_error("no decoder");
    }
    int trace = WELS_LOG_QUIET;
    decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    if (decoder_->Initialize(&param) != 0) {
      throw std::runtime_error("decoder refused its parameters");
    }
  }
  ~H264Decoder() {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // The picture of one access unit; none when it gave no picture. Throws on a decoding error.
  std::optional<DecodedPicture> decode(const std::vector<uint8_t>& access_unit) {
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    const DECODING_STATE state = decoder_->DecodeFrameNoDelay(
        access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
    if (state != dsErrorFree) {
      throw std::runtime_error("decoding failed: state " + std::to_string(state));
    }
    if (info.iBufferStatus != 1) {
      return std::nullopt;
    }
    DecodedPicture picture;
    picture.width = info.UsrData.sSystemBuffer.iWidth;
    picture.height = info.UsrData.sSystemBuffer.iHeight;
    const int stride = info.UsrData.sSystemBuffer.iStride[0];
    for (int row = 0; row < picture.height; ++row) {
      picture.y.insert(picture.y.end(), planes[0] + row * stride,
                       planes[0] + row * stride + picture.width);
    }
    return picture;
  }

 private:
  ISVCDecoder* decoder_ = nullptr;
};

}  // namespace vellora::testing
