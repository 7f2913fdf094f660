// OpenH264 in its screen-content real-time mode. Screen content is mostly still with sudden
// bursts (a page scrolled, a window opened), which makes the encoder overshoot its target unless
// it may skip pictures and its rate control knows the real input rate; both are set here.
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/encoder/annexb.hpp"
#include "platform/encoder/h264_encoders.hpp"

namespace vellora::platform::encoder {
namespace {

const std::string kName = "OpenH264";

// Bitrates are 64-bit here and int in OpenH264: 3,000,000,000 becomes 2,147,483,647 instead of
// turning negative.
int clamp_int(uint64_t value) {
  return static_cast<int>(std::min<uint64_t>(value, std::numeric_limits<int>::max()));
}

// The NAL units of a layer lie back to back from pBsBuf, so their lengths add up to the layer's
// size: 12, 5 and 300 bytes are copied as one run of 317.
void append_layers(const SFrameBSInfo& info, std::vector<uint8_t>& out) {
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    int size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) {
      size += layer.pNalLengthInByte[n];
    }
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
}

// Owns one OpenH264 encoder of fixed picture size. Each picture first updates the measured input
// rate, then is coded at once into one frame, or into none when the rate control skips it. The
// parameter sets saved at opening stand by for keyframes that come without them.
class OpenH264Encoder final : public Encoder {
 public:
  explicit OpenH264Encoder(const Settings& settings) : settings_(settings) {
    // encode() halves width and height for the chroma planes, so both must be even.
    if (settings.width == 0 || settings.height == 0 || settings.width % 2 != 0 ||
        settings.height % 2 != 0) {
      throw Error(fmt::format("OpenH264 can't encode {}x{}", settings.width, settings.height));
    }
    if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) {
      throw Error("couldn't create the OpenH264 encoder");
    }
    int trace = WELS_LOG_QUIET;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);

    SEncParamExt p;
    // The defaults come first, as only some of the parameters are set below.
    encoder_->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = static_cast<int>(settings.width);
    p.iPicHeight = static_cast<int>(settings.height);
    p.iTargetBitrate = clamp_int(settings.bitrate);
    p.iMaxBitrate = clamp_int(settings.bitrate);
    // The bitrate mode spends a per-picture budget; with skipping allowed a burst that would
    // overflow the buffer costs a dropped picture instead of a rate far over the target.
    p.iRCMode = RC_BITRATE_MODE;
    p.bEnableFrameSkip = true;
    p.bFixRCOverShoot = true;
    p.fMaxFrameRate = static_cast<float>(settings.frame_rate);
    p.uiIntraPeriod = settings.keyframe_interval;
    // The ids stay the same from one IDR picture to the next, so the parameter sets saved at
    // opening keep matching later keyframes.
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bPrefixNalAddingCtrl = false;
    p.iMultipleThreadIdc = 1;
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    p.iPaddingFlag = 0;
    p.bEnableLongTermReference = false;
    // The single spatial layer carries its own size, rate and bitrates, which have to agree with
    // those of the whole stream.
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = p.iPicWidth;
    layer.iVideoHeight = p.iPicHeight;
    layer.fFrameRate = p.fMaxFrameRate;
    layer.iSpatialBitrate = p.iTargetBitrate;
    layer.iMaxSpatialBitrate = p.iMaxBitrate;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.bVideoSignalTypePresent = true;
    layer.uiVideoFormat = VF_UNDEF;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    // Any colour space but BT.709 is signalled as SMPTE 170M.
    const bool hd = settings.colour == ColourSpace::bt709;
    layer.uiColorPrimaries = hd ? CP_BT709 : CP_SMPTE170M;
    layer.uiTransferCharacteristics = hd ? TRC_BT709 : TRC_SMPTE170M;
    layer.uiColorMatrix = hd ? CM_BT709 : CM_SMPTE170M;
    // The destructor does not run when a constructor throws, so the encoder is destroyed here
    // before the error leaves.
    if (encoder_->InitializeExt(&p) != 0) {
      WelsDestroySVCEncoder(encoder_);
      encoder_ = nullptr;
      throw Error(fmt::format("OpenH264 refused {}x{} at {} bit/s", settings.width, settings.height,
                              settings.bitrate));
    }
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    rate_ = static_cast<float>(settings.frame_rate);
    SFrameBSInfo info{};
    if (encoder_->EncodeParameterSets(&info) == 0) {
      append_layers(info, parameter_sets_);
    }
  }

  ~OpenH264Encoder() override {
    if (encoder_ != nullptr) {
      encoder_->Uninitialize();
      WelsDestroySVCEncoder(encoder_);
    }
  }

  const std::string& name() const override { return kName; }

  // Makes the next picture coded an IDR picture, on which a viewer can start.
  void start() override { encoder_->ForceIntraFrame(true); }

  std::vector<EncodedFrame> encode(const Picture& picture) override {
    if (picture.width != settings_.width || picture.height != settings_.height) {
      throw Error(fmt::format("OpenH264 was given a {}x{} picture for a {}x{} stream",
                              picture.width, picture.height, settings_.width, settings_.height));
    }
    // Comes before the coding, so that a new rate already counts for this picture's budget.
    follow_input_rate(picture.timestamp_us);
    const int w = static_cast<int>(picture.width);
    const int h = static_cast<int>(picture.height);
    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = w;
    source.iPicHeight = h;
    source.iStride[0] = w;
    source.iStride[1] = w / 2;
    source.iStride[2] = w / 2;
    auto* base = const_cast<uint8_t*>(picture.i420);
    source.pData[0] = base;
    // The planes follow each other without padding: at 1280x720, U starts at byte 921,600 and V at
    // 1,152,000. The widening to size_t keeps the product out of int range limits.
    source.pData[1] = base + static_cast<std::size_t>(w) * h;
    source.pData[2] = source.pData[1] + static_cast<std::size_t>(w / 2) * (h / 2);
    // OpenH264 counts in milliseconds; the frame handed out keeps the microseconds.
    source.uiTimeStamp = static_cast<long long>(picture.timestamp_us / 1000);
    SFrameBSInfo info{};
    if (encoder_->EncodeFrame(&source, &info) != cmResultSuccess) {
      throw Error("OpenH264 failed to encode a picture");
    }
    std::vector<EncodedFrame> out;
    // A skipped picture is no error: the caller gets an empty list and must not count on a frame
    // for each picture.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
      return out;
    }
    EncodedFrame frame;
    frame.timestamp_us = picture.timestamp_us;
    // Only an IDR picture counts as a keyframe; a plain intra picture is no point to join the
    // stream at.
    frame.keyframe = info.eFrameType == videoFrameTypeIDR;
    append_layers(info, frame.data);
    // A viewer joining at this keyframe can't decode it without the parameter sets, so they are
    // put in front unless the encoder wrote them itself.
    if (frame.keyframe && !annexb::has_nal(frame.data, annexb::kSps)) {
      frame.data.insert(frame.data.begin(), parameter_sets_.begin(), parameter_sets_.end());
    }
    out.push_back(std::move(frame));
    return out;
  }

  void set_bitrate(uint64_t bits_per_second) override {
    // The ceiling moves before the target: on a rise from 2 to 4 Mbit/s, the target would
    // otherwise stand above the old ceiling for a moment.
    SBitrateInfo max{SPATIAL_LAYER_ALL, clamp_int(bits_per_second)};
    SBitrateInfo target{SPATIAL_LAYER_0, clamp_int(bits_per_second)};
    if (encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &max) != 0 ||
        encoder_->SetOption(ENCODER_OPTION_BITRATE, &target) != 0) {
      throw Error(fmt::format("OpenH264 refused {} bit/s", bits_per_second));
    }
  }

  // Nothing is held back: every picture is coded as it comes.
  std::vector<EncodedFrame> drain() override { return {}; }

 private:
  // The rate control gives every picture bitrate / frame rate bits; the capture's rate moves with
  // the computer's load and with viewers, so the encoder is told the rate the pictures arrive at.
  void follow_input_rate(uint64_t timestamp_us) {
    // Zero stands for no picture yet. A timestamp that repeats or goes back gives no gap, but
    // still becomes the base of the next one.
    if (last_timestamp_us_ != 0 && timestamp_us > last_timestamp_us_) {
      const double gap = static_cast<double>(timestamp_us - last_timestamp_us_) / 1e6;
      // The first gap seeds the average, later ones weigh a tenth: at 30 pictures a second, one
      // gap of 100 ms moves it from 33.3 to 40 ms, a rate of 25.
      gap_average_ = gap_average_ == 0 ? gap : 0.9 * gap_average_ + 0.1 * gap;
      ++gaps_;
      // Ten gaps, thus at least eleven pictures, are needed before the average is acted on.
      if (gaps_ >= 10) {
        const float measured =
            std::clamp(static_cast<float>(1.0 / gap_average_), 1.0f,
                       static_cast<float>(std::max<uint32_t>(settings_.frame_rate, 1)));
        // Small wobbles leave the encoder alone: at a rate of 60, a measured 55 changes nothing,
        // while 53 is passed on and becomes the new reference.
        if (std::fabs(measured - rate_) > rate_ * 0.1f) {
          rate_ = measured;
          encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate_);
        }
      }
    }
    last_timestamp_us_ = timestamp_us;
  }

  Settings settings_;
  ISVCEncoder* encoder_ = nullptr;
  std::vector<uint8_t> parameter_sets_;
  // The rate the encoder was last told; the constructor replaces this value with that of the
  // settings.
  float rate_ = 60;
  uint64_t last_timestamp_us_ = 0;
  // In seconds; zero until the first gap is measured.
  double gap_average_ = 0;
  uint32_t gaps_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> open_openh264(const Settings& settings) {
  return std::make_unique<OpenH264Encoder>(settings);
}

}  // namespace vellora::platform::encoder
