/*
 * Draws a moving pattern into I420 planes and compresses it to H.264 with OpenH264. The
 * constructor configures the encoder, sizes the planes and stores the parameter sets; each encode
 * call then redraws the planes, encodes them and puts the stored sets before a keyframe that has
 * no SPS. Planes and encoder state are shared between calls, so calls on one object must not
 * overlap.
 */
#include "test_encoder.hpp"

#include <wels/codec_api.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/encoder/nal_units.hpp"

namespace vellora::testing {

struct TestPatternEncoder::Impl {
  ISVCEncoder* encoder = nullptr;
  int width = 0;
  int height = 0;
  int fps = 30;
  std::vector<std::uint8_t> y, u, v;
  std::vector<std::uint8_t> parameter_sets;
};

namespace {

// Joins the NAL units of all layers in order. A layer's units lie back to back in its buffer, so
// their summed lengths give the bytes to copy: lengths 10, 4 and 100 copy 114.
void append_layers(const SFrameBSInfo& info, std::vector<std::uint8_t>& out) {
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    int size = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      size += layer.pNalLengthInByte[n];
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
}

}  // namespace

TestPatternEncoder::TestPatternEncoder(int width, int height, int fps, int bitrate,
                                       int keyframe_interval)
    : impl_(std::make_unique<Impl>()) {
  if (WelsCreateSVCEncoder(&impl_->encoder) != 0 || !impl_->encoder) {
    throw Error("couldn't create the OpenH264 encoder");
  }
  int trace = WELS_LOG_ERROR;
  impl_->encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  SEncParamExt params;
  impl_->encoder->GetDefaultParams(&params);
  params.iUsageType = CAMERA_VIDEO_REAL_TIME;
  params.iPicWidth = width;
  params.iPicHeight = height;
  params.iTargetBitrate = bitrate;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = static_cast<float>(fps);
  params.uiIntraPeriod = static_cast<unsigned>(keyframe_interval);
  params.iSpatialLayerNum = 1;
  params.sSpatialLayers[0].iVideoWidth = width;
  params.sSpatialLayers[0].iVideoHeight = height;
  params.sSpatialLayers[0].fFrameRate = static_cast<float>(fps);
  params.sSpatialLayers[0].iSpatialBitrate = bitrate;
  params.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
  params.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  // Keeps the SPS and PPS ids the same at each IDR, so the sets stored below still fit later
  // keyframes.
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  params.bEnableFrameSkip = false;
  if (impl_->encoder->InitializeExt(&params) != 0) {
    // The destructor doesn't run when a constructor throws, so the encoder is released here.
    WelsDestroySVCEncoder(impl_->encoder);
    impl_->encoder = nullptr;
    throw Error(fmt::format("OpenH264 refused {}x{} at {} bit/s", width, height, bitrate));
  }
  int format = videoFormatI420;
  impl_->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  impl_->width = width;
  impl_->height = height;
  impl_->fps = fps;
  // One luma byte per pixel and a quarter as many per chroma plane: 640x360 takes 230400, 57600
  // and 57600.
  impl_->y.resize(static_cast<std::size_t>(width * height));
  impl_->u.resize(static_cast<std::size_t>((width / 2) * (height / 2)));
  impl_->v.resize(impl_->u.size());
  SFrameBSInfo info{};
  if (impl_->encoder->EncodeParameterSets(&info) == 0)
    append_layers(info, impl_->parameter_sets);
}

TestPatternEncoder::~TestPatternEncoder() {
  if (impl_->encoder) {
    impl_->encoder->Uninitialize();
    WelsDestroySVCEncoder(impl_->encoder);
  }
}

EncodedPicture TestPatternEncoder::encode(int index) {
  auto& m = *impl_;
  // Diagonal bars that move one step per picture.
  for (int row = 0; row < m.height; ++row) {
    for (int col = 0; col < m.width; ++col) {
      m.y[static_cast<std::size_t>(row * m.width + col)] =
          static_cast<std::uint8_t>(((col + row + index * 4) / 16 % 2) ? 200 : 40);
    }
  }
  // The tint drifts with the index and starts over every 64 pictures: index 70 gives U 134 and V
  // 122.
  for (std::size_t i = 0; i < m.u.size(); ++i) {
    m.u[i] = static_cast<std::uint8_t>(128 + (index % 64));
    m.v[i] = static_cast<std::uint8_t>(128 - (index % 64));
  }
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = m.width;
  picture.iPicHeight = m.height;
  picture.iStride[0] = m.width;
  picture.iStride[1] = m.width / 2;
  picture.iStride[2] = m.width / 2;
  picture.pData[0] = m.y.data();
  picture.pData[1] = m.u.data();
  picture.pData[2] = m.v.data();
  // Milliseconds, worked out from the index so that rounding doesn't add up: at 30 fps, pictures
  // 1, 2 and 3 get 33, 66 and 100.
  picture.uiTimeStamp = static_cast<long long>(index) * 1000 / m.fps;
  SFrameBSInfo info{};
  if (m.encoder->EncodeFrame(&picture, &info) != cmResultSuccess) {
    throw Error("OpenH264 failed to encode a picture");
  }
  EncodedPicture out;
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    return out;
  }
  append_layers(info, out.annexb);
  out.keyframe = info.eFrameType == videoFrameTypeIDR;
  // An IDR that already holds an SPS is left alone, so the sets aren't doubled.
  if (out.keyframe &&
      !platform::encoder::annexb::has_nal(out.annexb, platform::encoder::annexb::kSps)) {
    out.annexb.insert(out.annexb.begin(), m.parameter_sets.begin(), m.parameter_sets.end());
  }
  return out;
}

}  // namespace vellora::testing
