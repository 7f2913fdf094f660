// The libavcodec wrapper. Pictures arrive as I420 in memory and are turned into NV12 here (the
// format hardware encoders take), then uploaded to a device surface when the codec has one; a
// codec that takes I420 is lent the picture itself.
// Settings that libavcodec fixes at opening and the codec cannot change while it runs (the
// hardware encoder's rate control) are applied by opening the codec again.
#include "platform/encoder/libav_h264.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/encoder/annexb.hpp"
#include "platform/encoder/libav_log.hpp"
#include "platform/yuv/yuv.hpp"

namespace vellora::platform::encoder {
namespace {

struct FreeContext {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FreeFrame {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreePacket {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, FreeContext>;
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;

// Pictures seen before the rate they come at is judged: a second's worth at 30 a second.
constexpr uint32_t kGapsToJudge = 30;

int clamp_int(uint64_t value) {
  return static_cast<int>(std::min<uint64_t>(value, std::numeric_limits<int>::max()));
}

int64_t clamp_int64(uint64_t value) {
  return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

// Pictures are captured at 30 a second at most; a codec that counts on its opening rate starts
// from there rather than from the settings' ceiling, and is opened again only when the pictures
// come at a rate far from it.
constexpr uint32_t kCaptureRate = 30;

int first_picture_rate(const Settings& settings, const LibavCodec& codec) {
  const uint32_t rate = codec.picture_rate_at_opening ? std::min(settings.frame_rate, kCaptureRate)
                                                      : settings.frame_rate;
  return static_cast<int>(std::clamp<uint32_t>(rate, 1, 1000));
}

class LibavH264 final : public Encoder {
 public:
  LibavH264(const Settings& settings, LibavCodec codec)
      : settings_(settings),
        codec_(std::move(codec)),
        frame_rate_(first_picture_rate(settings, codec_)) {
    route_libav_log();
    if (settings.width == 0 || settings.height == 0 || settings.width % 2 != 0 ||
        settings.height % 2 != 0 || settings.width > std::numeric_limits<int>::max() ||
        settings.height > std::numeric_limits<int>::max()) {
      throw Error(
          fmt::format("{} can't encode {}x{}", codec_.name, settings.width, settings.height));
    }
    encoder_ = avcodec_find_encoder_by_name(codec_.encoder.c_str());
    if (encoder_ == nullptr) {
      throw Error(fmt::format("this libavcodec has no {} encoder", codec_.encoder));
    }
    context_ = open_context();
    picture_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!picture_ || !packet_) {
      throw Error(fmt::format("no memory for the {} encoder", codec_.name));
    }
    picture_->format = codec_.takes_i420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    picture_->width = static_cast<int>(settings.width);
    picture_->height = static_cast<int>(settings.height);
    check(av_frame_get_buffer(picture_.get(), 0), "no memory for a picture");
  }

  const std::string& name() const override { return codec_.name; }

  void start() override { keyframe_asked_ = true; }

  std::vector<EncodedFrame> encode(const Picture& picture) override {
    if (picture.width != settings_.width || picture.height != settings_.height) {
      throw Error(fmt::format("{} was given a {}x{} picture for a {}x{} stream", codec_.name,
                              picture.width, picture.height, settings_.width, settings_.height));
    }
    follow_input_rate(picture.timestamp_us);
    if (!context_) {
      context_ = open_context();
      keyframe_asked_ = true;
    }
    FramePtr lent;
    AVFrame* input =
        codec_.takes_i420 && picture.owner ? (lent = lend(picture)).get() : copy(picture);
    FramePtr surface;
    if (codec_.surfaces) {
      surface.reset(av_frame_alloc());
      if (!surface) {
        throw Error(fmt::format("no memory for the {} encoder", codec_.name));
      }
      check(av_hwframe_get_buffer(codec_.surfaces.get(), surface.get(), 0),
            "couldn't get a video surface");
      check(av_hwframe_transfer_data(surface.get(), picture_.get(), 0),
            "couldn't upload a picture to the video device");
      input = surface.get();
    }
    input->pts = clamp_int64(picture.timestamp_us);
    input->pict_type = keyframe_asked_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    check(avcodec_send_frame(context_.get(), input), "failed to encode a picture");
    keyframe_asked_ = false;
    return collect(picture.timestamp_us);
  }

  void set_bitrate(uint64_t bits_per_second) override {
    if (bits_per_second == 0) {
      throw Error(fmt::format("{} refused 0 bit/s", codec_.name));
    }
    settings_.bitrate = bits_per_second;
    if (!context_) {
      return;  // the next opening takes it
    }
    if (codec_.rate_changes_in_place) {
      set_rate(*context_);
      return;
    }
    // Nothing is held in this low-latency setting, so the running codec can go at once; it
    // stays when the new one cannot open.
    try {
      context_ = open_context();
    } catch (const std::exception& e) {
      throw with_context(fmt::format("{} refused {} bit/s", codec_.name, bits_per_second), e);
    }
    keyframe_asked_ = true;
  }

  std::vector<EncodedFrame> drain() override {
    if (!context_) {
      return {};
    }
    check(avcodec_send_frame(context_.get(), nullptr), "failed to finish its pictures");
    std::vector<EncodedFrame> held = collect(0);
    // A drained codec takes no more pictures: the next one opens it again.
    context_.reset();
    return held;
  }

 private:
  // The picture in the wrapper's own frame, as the codec takes it.
  AVFrame* copy(const Picture& picture) {
    // The codec may still hold the previous picture's buffer: write into a free one.
    check(av_frame_make_writable(picture_.get()), "no memory for a picture");
    if (!codec_.takes_i420) {
      yuv::i420_to_nv12(
          {picture.i420, picture.width, picture.height},
          {picture_->data[0], picture_->linesize[0], picture_->data[1], picture_->linesize[1]});
      return picture_.get();
    }
    uint8_t* planes[4];
    int linesizes[4];
    check(fill_i420(planes, linesizes, picture), "couldn't lay out a picture");
    av_image_copy(picture_->data, picture_->linesize, const_cast<const uint8_t**>(planes),
                  linesizes, AV_PIX_FMT_YUV420P, picture_->width, picture_->height);
    return picture_.get();
  }

  // The planes and row lengths of the picture's packed I420 bytes; libavutil's size of them, or
  // its error.
  static int fill_i420(uint8_t* planes[4], int linesizes[4], const Picture& picture) {
    return av_image_fill_arrays(planes, linesizes, picture.i420, AV_PIX_FMT_YUV420P,
                                static_cast<int>(picture.width), static_cast<int>(picture.height),
                                1);
  }

  // A frame over the picture's own bytes. It holds the picture's owner until libavcodec lets go
  // of its last reference, however long it keeps one.
  FramePtr lend(const Picture& picture) const {
    FramePtr frame(av_frame_alloc());
    if (!frame) {
      throw Error(fmt::format("no memory for the {} encoder", codec_.name));
    }
    const int size = fill_i420(frame->data, frame->linesize, picture);
    check(size, "couldn't lay out a picture");
    auto* owner = new std::shared_ptr<const void>(picture.owner);
    // Read only: whatever in libavcodec would write to it must take a copy first.
    frame->buf[0] = av_buffer_create(
        const_cast<uint8_t*>(picture.i420), static_cast<size_t>(size),
        [](void* kept, uint8_t*) { delete static_cast<std::shared_ptr<const void>*>(kept); }, owner,
        AV_BUFFER_FLAG_READONLY);
    if (frame->buf[0] == nullptr) {
      delete owner;
      throw Error(fmt::format("no memory for the {} encoder", codec_.name));
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = static_cast<int>(picture.width);
    frame->height = static_cast<int>(picture.height);
    return frame;
  }

  // The settings' bitrate as a codec that counts on frame_rate_ pictures a second is given it
  // while they come at pace_ a second (each picture gets bitrate / pace_ bits), with a buffer of
  // a second's worth, as the software encoder has.
  void set_rate(AVCodecContext& context) const {
    const uint64_t paced =
        settings_.bitrate * static_cast<uint64_t>(frame_rate_) / static_cast<uint64_t>(pace_);
    context.bit_rate = clamp_int64(paced);
    context.rc_max_rate = clamp_int64(paced);
    context.rc_buffer_size = clamp_int(settings_.bitrate);
  }

  void follow_pace(int pace) {
    if (pace == pace_) {
      return;
    }
    pace_ = pace;
    set_rate(*context_);
  }

  // The rate control gives every picture bitrate / frame rate bits, and the capture's rate moves
  // with the computer's load and with viewers. A codec that takes its rate only when it opens is
  // opened again (on a keyframe) when pictures have come at a rate far from the one it counts on.
  void follow_input_rate(uint64_t timestamp_us) {
    if (last_timestamp_us_ != 0 && timestamp_us > last_timestamp_us_) {
      const double gap = static_cast<double>(timestamp_us - last_timestamp_us_) / 1e6;
      gap_average_ = gaps_ == 0 ? gap : 0.9 * gap_average_ + 0.1 * gap;
      ++gaps_;
    }
    last_timestamp_us_ = timestamp_us;
    const bool reopens = !codec_.rate_changes_in_place || codec_.picture_rate_at_opening;
    if (!reopens || !context_ || gaps_ < kGapsToJudge) {
      return;
    }
    const double measured = std::clamp(
        1.0 / gap_average_, 1.0, static_cast<double>(std::max<uint32_t>(settings_.frame_rate, 1)));
    // Faster than the codec counts on, a codec that changes its rate in place is given less: it
    // keeps its pictures coming without a keyframe, and the stream the level it was opened with
    // (30 pictures a second of 1080p is as many as level 4.0 holds).
    if (codec_.rate_changes_in_place && measured > frame_rate_) {
      follow_pace(static_cast<int>(std::lround(measured)));
      return;
    }
    if (std::abs(measured - frame_rate_) > frame_rate_ * 0.25) {
      frame_rate_ = std::max(1, static_cast<int>(std::lround(measured)));
      pace_ = frame_rate_;
      context_ = open_context();
      keyframe_asked_ = true;
      gaps_ = 0;
    } else if (codec_.rate_changes_in_place) {
      follow_pace(frame_rate_);
    }
  }

  ContextPtr open_context() {
    ContextPtr context(avcodec_alloc_context3(encoder_));
    if (!context) {
      throw Error(fmt::format("no memory for the {} encoder", codec_.name));
    }
    AVCodecContext& c = *context;
    c.width = static_cast<int>(settings_.width);
    c.height = static_cast<int>(settings_.height);
    c.time_base = AVRational{1, 1'000'000};
    c.framerate = AVRational{frame_rate_, 1};
    set_rate(c);
    c.gop_size = static_cast<int>(std::max<uint32_t>(settings_.keyframe_interval, 1));
    c.max_b_frames = 0;
    const bool hd = settings_.colour == ColourSpace::bt709;
    c.color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    c.color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    c.colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    c.color_range = AVCOL_RANGE_MPEG;
    if (codec_.parameter_sets_apart) {
      c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (codec_.surfaces) {
      const auto* frames = reinterpret_cast<const AVHWFramesContext*>(codec_.surfaces->data);
      c.pix_fmt = frames->format;
      c.hw_frames_ctx = av_buffer_ref(codec_.surfaces.get());
      if (c.hw_frames_ctx == nullptr) {
        throw Error(fmt::format("no memory for the {} encoder", codec_.name));
      }
    } else {
      c.pix_fmt = codec_.takes_i420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    }
    for (const auto& [option, value] : codec_.options) {
      const int status = av_opt_set(&c, option.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
      if (status < 0) {
        throw Error(std::vector<std::string>{
            fmt::format("{} refused the option {}={}", codec_.name, option, value),
            av_error(status)});
      }
    }
    const int status = avcodec_open2(&c, encoder_, nullptr);
    if (status < 0) {
      throw Error(std::vector<std::string>{
          fmt::format("{} refused {}x{} at {} bit/s", codec_.name, settings_.width,
                      settings_.height, settings_.bitrate),
          av_error(status)});
    }
    if (c.extradata != nullptr && c.extradata_size > 0) {
      remember_parameter_sets({c.extradata, static_cast<std::size_t>(c.extradata_size)});
    }
    return context;
  }

  // The access units the codec has ready, with `timestamp_us` for one that carries none.
  std::vector<EncodedFrame> collect(uint64_t timestamp_us) {
    std::vector<EncodedFrame> out;
    for (;;) {
      const int status = avcodec_receive_packet(context_.get(), packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
        break;
      }
      check(status, "failed to encode a picture");
      EncodedFrame frame;
      frame.data.assign(packet_->data, packet_->data + packet_->size);
      frame.timestamp_us =
          packet_->pts == AV_NOPTS_VALUE ? timestamp_us : static_cast<uint64_t>(packet_->pts);
      av_packet_unref(packet_.get());
      frame.keyframe = annexb::has_nal(frame.data, annexb::kIdr);
      if (frame.keyframe) {
        carry_parameter_sets(frame.data);
      }
      out.push_back(std::move(frame));
    }
    return out;
  }

  // Viewers start on any keyframe, so each must carry the parameter sets in front of its IDR
  // slice; a codec that gave them only once gets the ones it gave then.
  void carry_parameter_sets(std::vector<uint8_t>& access_unit) {
    if (annexb::has_nal(access_unit, annexb::kSps)) {
      remember_parameter_sets(access_unit);
      return;
    }
    if (parameter_sets_.empty()) {
      throw Error(fmt::format("{} gave a keyframe without parameter sets", codec_.name));
    }
    annexb::insert_before_picture(access_unit, parameter_sets_);
  }

  void remember_parameter_sets(annexb::Bytes bytes) {
    std::vector<uint8_t> sets = annexb::parameter_sets(bytes);
    if (!sets.empty()) {
      parameter_sets_ = std::move(sets);
    }
  }

  void check(int status, const char* what) const {
    if (status < 0) {
      throw Error(
          std::vector<std::string>{fmt::format("{} {}", codec_.name, what), av_error(status)});
    }
  }

  static std::string av_error(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
  }

  Settings settings_;
  LibavCodec codec_;
  const AVCodec* encoder_ = nullptr;
  ContextPtr context_;
  FramePtr picture_;
  PacketPtr packet_;
  std::vector<uint8_t> parameter_sets_;
  bool keyframe_asked_ = true;
  // The picture rate the codec was opened with, and what the timestamps show.
  int frame_rate_;
  // The rate pictures come at, as far as the codec's bitrate follows it (at least frame_rate_).
  int pace_ = frame_rate_;
  uint64_t last_timestamp_us_ = 0;
  double gap_average_ = 0;
  uint32_t gaps_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> open_libav_h264(const Settings& settings, LibavCodec codec) {
  return std::make_unique<LibavH264>(settings, std::move(codec));
}

LibavCodec libx264_codec() {
  LibavCodec codec;
  codec.encoder = "libx264";
  codec.name = "libx264";
  codec.options = {
      {"preset", "veryfast"},
      // No look-ahead and no frame threads: each picture's access unit comes out with it.
      {"tune", "zerolatency"},
      {"profile", "baseline"},
      {"threads", "1"},
      // A picture asked to be a keyframe is an IDR picture, which viewers can start on.
      {"forced-idr", "1"},
  };
  codec.takes_i420 = true;
  return codec;
}

LibavCodec screen_libx264_codec() {
  LibavCodec codec = libx264_codec();
  for (auto& [name, value] : codec.options) {
    if (name == "preset")
      value = "superfast";
    else if (name == "tune")
      value = "zerolatency,psnr";
  }
  // A constant quality, held under the bitrate by the buffer the wrapper sets (the bitrate as its
  // rate and its size); keyframes, which scrolled text is copied from for a whole group, get the
  // larger share. What moves on a screen moves by whole pixels (scrolled text, a dragged window),
  // so the motion search stops at whole pixels: refining to quarter pixels found nothing there
  // and cost a tenth of a changing screen's encoding.
  codec.options.emplace_back("crf", "36");
  codec.options.emplace_back("x264-params", "ipratio=2.0:subme=0");
  codec.picture_rate_at_opening = true;
  return codec;
}

}  // namespace vellora::platform::encoder
