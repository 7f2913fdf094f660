#include "screen/x264_encoder.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace vellora::bench {
namespace {

using platform::encoder::EncodedFrame;

class X264Encoder final : public platform::encoder::Encoder {
 public:
  explicit X264Encoder(const platform::encoder::Settings& s) : settings_(s) {
    av_log_set_level(AV_LOG_ERROR);  // no per-stream summaries in the benchmark's output
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
      throw std::runtime_error("libavcodec has no libx264");
    }
    context_ = avcodec_alloc_context3(codec);
    context_->width = static_cast<int>(s.width);
    context_->height = static_cast<int>(s.height);
    context_->time_base = AVRational{1, 1'000'000};
    context_->framerate = AVRational{static_cast<int>(s.frame_rate), 1};
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->bit_rate = static_cast<int64_t>(s.bitrate);
    context_->rc_max_rate = static_cast<int64_t>(s.bitrate);
    context_->rc_buffer_size = static_cast<int>(s.bitrate);
    context_->gop_size = static_cast<int>(s.keyframe_interval);
    context_->max_b_frames = 0;
    context_->thread_count = 1;
    av_opt_set(context_->priv_data, "preset", "veryfast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context_->priv_data, "profile", "baseline", 0);
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      avcodec_free_context(&context_);
      throw std::runtime_error("libx264 refused the settings");
    }
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = context_->width;
    frame_->height = context_->height;
    packet_ = av_packet_alloc();
  }
  ~X264Encoder() override {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }

  const std::string& name() const override { return name_; }
  void start() override { force_key_ = true; }

  std::vector<EncodedFrame> encode(const platform::encoder::Picture& p) override {
    const int w = static_cast<int>(p.width);
    const int h = static_cast<int>(p.height);
    frame_->data[0] = const_cast<uint8_t*>(p.i420);
    frame_->data[1] = frame_->data[0] + static_cast<std::size_t>(w) * h;
    frame_->data[2] = frame_->data[1] + static_cast<std::size_t>(w / 2) * (h / 2);
    frame_->linesize[0] = w;
    frame_->linesize[1] = w / 2;
    frame_->linesize[2] = w / 2;
    frame_->pts = static_cast<int64_t>(p.timestamp_us);
    frame_->pict_type = force_key_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    force_key_ = false;
    if (avcodec_send_frame(context_, frame_) < 0) {
      throw std::runtime_error("libx264 failed to take a picture");
    }
    return collect();
  }

  void set_bitrate(uint64_t bits) override {
    context_->bit_rate = static_cast<int64_t>(bits);
    context_->rc_max_rate = static_cast<int64_t>(bits);
  }

  std::vector<EncodedFrame> drain() override { return {}; }

 private:
  std::vector<EncodedFrame> collect() {
    std::vector<EncodedFrame> out;
    while (avcodec_receive_packet(context_, packet_) == 0) {
      EncodedFrame f;
      f.data.assign(packet_->data, packet_->data + packet_->size);
      f.timestamp_us = static_cast<uint64_t>(packet_->pts);
      f.keyframe = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      out.push_back(std::move(f));
      av_packet_unref(packet_);
    }
    return out;
  }

  platform::encoder::Settings settings_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool force_key_ = true;
  std::string name_ = "libx264";
};

}  // namespace

std::unique_ptr<platform::encoder::Encoder> open_x264(const platform::encoder::Settings& settings) {
  return std::make_unique<X264Encoder>(settings);
}

void override_options(platform::encoder::LibavCodec& codec,
                      const std::vector<std::pair<std::string, std::string>>& options) {
  for (const auto& [option, value] : options) {
    auto same = std::find_if(codec.options.begin(), codec.options.end(),
                             [&](const auto& o) { return o.first == option; });
    if (same != codec.options.end()) {
      same->second = value;
    } else {
      codec.options.emplace_back(option, value);
    }
  }
}

}  // namespace vellora::bench
