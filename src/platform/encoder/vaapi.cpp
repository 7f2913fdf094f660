// The hardware path: libavcodec's VA-API H.264 encoder on a render node whose driver has an
// H.264 encoding entry point, in the libavcodec wrapper. Machines without a video device
// (virtual machines, servers, most CI runners) fail here and use the software encoder instead.
extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
}
#include <va/va.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "platform/encoder/h264_encoders.hpp"
#include "platform/encoder/libav_h264.hpp"
#include "platform/encoder/libav_log.hpp"

namespace vellora::platform::encoder {
namespace {

const std::string kName = "VA-API H.264";

std::string av_error(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return text;
}

std::shared_ptr<AVBufferRef> owned(AVBufferRef* buffer) {
  return {buffer, [](AVBufferRef* b) { av_buffer_unref(&b); }};
}

// How a render node encodes H.264.
struct Node {
  std::string path;
  std::string profile;  // libavcodec's name of it
  bool low_power = false;
};

// The node's VA-API device. Throws vellora::Error when it is none.
std::shared_ptr<AVBufferRef> open_device(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw Error(fmt::format("no render node at {}", path));
  }
  AVBufferRef* device = nullptr;
  const int status =
      av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, path.c_str(), nullptr, 0);
  if (status < 0) {
    throw Error(
        std::vector<std::string>{fmt::format("{} is not a VA-API device", path), av_error(status)});
  }
  return owned(device);
}

bool has_entrypoint(VADisplay display, VAProfile profile, VAEntrypoint wanted) {
  std::vector<VAEntrypoint> entrypoints(
      static_cast<std::size_t>(std::max(vaMaxNumEntrypoints(display), 1)));
  int count = 0;
  if (vaQueryConfigEntrypoints(display, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) {
    return false;
  }
  entrypoints.resize(static_cast<std::size_t>(std::max(count, 0)));
  return std::find(entrypoints.begin(), entrypoints.end(), wanted) != entrypoints.end();
}

// The profile and entry point to encode with on this device: Main (no B-frames are asked for,
// and its entropy coding saves bits on screen content; many drivers encode nothing else), else
// constrained baseline; the full-power entry point, else the low-power one some chips have
// alone. Throws vellora::Error when the device encodes no H.264.
Node choose_encoding(const std::string& path, AVBufferRef& device) {
  const auto* context = reinterpret_cast<const AVHWDeviceContext*>(device.data);
  VADisplay display = static_cast<const AVVAAPIDeviceContext*>(context->hwctx)->display;
  struct Choice {
    VAProfile profile;
    const char* name;
  };
  const std::array<Choice, 2> profiles{
      Choice{VAProfileH264Main, "main"},
      Choice{VAProfileH264ConstrainedBaseline, "constrained_baseline"}};
  for (bool low_power : {false, true}) {
    for (const Choice& choice : profiles) {
      if (has_entrypoint(display, choice.profile,
                         low_power ? VAEntrypointEncSliceLP : VAEntrypointEncSlice)) {
        return {path, choice.name, low_power};
      }
    }
  }
  const char* vendor = vaQueryVendorString(display);
  throw Error(fmt::format("{} can't encode H.264 (driver: {})", path,
                          vendor != nullptr ? vendor : "unknown"));
}

Node probe_node(const std::string& path) {
  const std::shared_ptr<AVBufferRef> device = open_device(path);
  return choose_encoding(path, *device);
}

// The first render node of the folder that encodes H.264 (in name order), or the node itself.
Node find_node(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    return probe_node(path);
  }
  std::vector<std::string> nodes;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    if (entry.path().filename().string().starts_with("renderD")) {
      nodes.push_back(entry.path().string());
    }
  }
  std::sort(nodes.begin(), nodes.end());
  if (nodes.empty()) {
    throw Error(fmt::format("no video device: no render node in {}", path));
  }
  std::vector<std::string> reasons;
  for (const std::string& node : nodes) {
    try {
      return probe_node(node);
    } catch (const std::exception& e) {
      reasons.push_back(error_text(e));
    }
  }
  std::string joined = reasons.front();
  for (std::size_t i = 1; i < reasons.size(); ++i) {
    joined += "; " + reasons[i];
  }
  throw Error(joined);
}

std::unique_ptr<Encoder> open_on(const Settings& settings, const Node& node) {
  const std::shared_ptr<AVBufferRef> device = open_device(node.path);
  std::shared_ptr<AVBufferRef> surfaces = owned(av_hwframe_ctx_alloc(device.get()));
  if (!surfaces) {
    throw Error("no memory for video surfaces");
  }
  auto* frames = reinterpret_cast<AVHWFramesContext*>(surfaces->data);
  frames->format = AV_PIX_FMT_VAAPI;
  frames->sw_format = AV_PIX_FMT_NV12;
  frames->width = static_cast<int>(settings.width);
  frames->height = static_cast<int>(settings.height);
  // The picture being uploaded and the one the encoder still reads: a few are plenty.
  frames->initial_pool_size = 4;
  const int status = av_hwframe_ctx_init(surfaces.get());
  if (status < 0) {
    throw Error(std::vector<std::string>{
        fmt::format("{} refused {}x{} video surfaces", node.path, settings.width, settings.height),
        av_error(status)});
  }
  LibavCodec codec;
  codec.encoder = "h264_vaapi";
  codec.name = kName;
  codec.options = {
      {"profile", node.profile},
      {"low_power", node.low_power ? "1" : "0"},
      // One picture in flight: its access unit comes back before the next picture is taken.
      {"async_depth", "1"},
      // No IDR-free groups: every keyframe is one a viewer can start on.
      {"idr_interval", "0"},
      {"sei", "0"},
  };
  codec.surfaces = std::move(surfaces);
  // Its rate control is set when it opens: a new bitrate opens it again.
  codec.rate_changes_in_place = false;
  return open_libav_h264(settings, std::move(codec));
}

}  // namespace

std::unique_ptr<Encoder> open_vaapi_h264_at(const Settings& settings, const std::string& device) {
  route_libav_log();
  return open_on(settings, find_node(device));
}

std::unique_ptr<Encoder> open_vaapi_h264(const Settings& settings) {
  route_libav_log();
  // The machine's devices do not change while the program runs: look for one once. Kept for
  // the process's life so no codec thread races its destruction at exit.
  static const auto* const found =
      new Expected<Node>(catching([] { return find_node("/dev/dri"); }));
  return open_on(settings, found->value());
}

}  // namespace vellora::platform::encoder
