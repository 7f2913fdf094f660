// VA-API video processing: the BGRA picture is written into a surface, the video engine converts
// it into an NV12 surface of the same size, and that surface is mapped for reading. Machines
// without a video device (virtual machines, servers, most CI runners) fail at the first step.
#include "platform/vaproc/va.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>
#include <va/va_vpp.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"

namespace vellora::platform::vaproc {
namespace {

Error va_failure(std::string call, VAStatus status) {
  // The first part names the call that failed and the second is VA-API's own text for the status.
  return Error(std::vector<std::string>{std::move(call), vaErrorStr(status)});
}

// Throws on failure, so a caller holding something that has no destructor must free it before
// calling this, as run() does with its buffer.
void check(std::string_view call, VAStatus status) {
  if (status != VA_STATUS_SUCCESS) {
    throw va_failure(std::string(call), status);
  }
}

// Maps an image's buffer for as long as it lives, then unmaps and destroys the image.
class MappedImage {
 public:
  // Owns the image from this call on. A constructor that throws gets no destructor call, so a
  // failed mapping has to destroy the image here.
  MappedImage(VADisplay display, const VAImage& image) : display_(display), image_(image) {
    void* data = nullptr;
    const VAStatus status = vaMapBuffer(display_, image_.buf, &data);
    if (status != VA_STATUS_SUCCESS) {
      vaDestroyImage(display_, image_.image_id);
      throw va_failure("vaMapBuffer", status);
    }
    data_ = static_cast<uint8_t*>(data);
  }
  ~MappedImage() {
    // The buffer belongs to the image, so it is unmapped while the image still exists.
    vaUnmapBuffer(display_, image_.buf);
    vaDestroyImage(display_, image_.image_id);
  }
  // A copy would unmap and destroy the same image a second time.
  MappedImage(const MappedImage&) = delete;
  MappedImage& operator=(const MappedImage&) = delete;

  // In the NV12 output, plane 0 is luma and plane 1 the interleaved chroma; the BGRA input uses
  // plane 0 alone. Rows can be padded, so step from row to row by pitch(), not by the width.
  uint8_t* plane(int i) const { return data_ + image_.offsets[i]; }
  uint32_t pitch(int i) const { return image_.pitches[i]; }

 private:
  VADisplay display_;
  VAImage image_;
  uint8_t* data_ = nullptr;
};

// Keeps one input surface, one output surface and one context for its whole life. Each process()
// call overwrites both surfaces, so calls must not overlap.
class VaVideoProcessor final : public VideoProcessor {
 public:
  explicit VaVideoProcessor(const Settings& settings)
      : width_(settings.width), height_(settings.height), matrix_(settings.matrix) {
    // The destructor doesn't run for an object whose constructor threw, so release() is called
    // here to free whatever the finished steps had acquired.
    try {
      open_device();
      set_up();
    } catch (...) {
      release();
      throw;
    }
  }
  ~VaVideoProcessor() override { release(); }
  VaVideoProcessor(const VaVideoProcessor&) = delete;
  VaVideoProcessor& operator=(const VaVideoProcessor&) = delete;

  void process(const uint8_t* bgra, uint32_t stride,
               const std::function<void(const Nv12&)>& read) override {
    upload(bgra, stride);
    run();
    // The image is derived anew on each call and unmapped when this scope ends, also when `read`
    // throws. The pointers in Nv12 are therefore dead once `read` returns and must not be kept.
    VAImage image{};
    check("vaDeriveImage", vaDeriveImage(display_, output_, &image));
    const MappedImage mapped(display_, image);
    read(Nv12{mapped.plane(0), mapped.pitch(0), mapped.plane(1), mapped.pitch(1)});
  }

 private:
  void open_device() {
    // Tries renderD128 to renderD135 and stops at the first that opens. If 128 can't be opened and
    // 129 can, the device is 129, and no later node is tried even when 129 turns out not to answer
    // VA-API.
    for (int node = 128; node < 136 && fd_ < 0; ++node) {
      fd_ = open(fmt::format("/dev/dri/renderD{}", node).c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd_ < 0) {
      throw Error(std::vector<std::string>{"no video device", "no DRM render node to open"});
    }
    display_ = vaGetDisplayDRM(fd_);
    if (display_ == nullptr) {
      throw Error(
          std::vector<std::string>{"no video device", "the render node has no VA-API display"});
    }
    // Null callbacks silence libva's info messages. They are set before vaInitialize, which would
    // otherwise already print some.
    vaSetInfoCallback(display_, nullptr, nullptr);
    int major = 0;
    int minor = 0;
    const VAStatus status = vaInitialize(display_, &major, &minor);
    if (status != VA_STATUS_SUCCESS) {
      display_ = nullptr;  // nothing to terminate
      throw va_failure("VA-API didn't start", status).context("no video device");
    }
  }

  void set_up() {
    // The driver needs room for its maximum and reports in `count` how many entries it filled in;
    // only those are looked at.
    std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(vaMaxNumEntrypoints(display_)));
    int count = 0;
    bool processes = false;
    if (vaQueryConfigEntrypoints(display_, VAProfileNone, entrypoints.data(), &count) ==
        VA_STATUS_SUCCESS) {
      for (int i = 0; i < count; ++i) {
        processes = processes || entrypoints[static_cast<size_t>(i)] == VAEntrypointVideoProc;
      }
    }
    if (!processes) {
      throw Error(std::vector<std::string>{"no video context",
                                           "the driver has no video processing entry point"});
    }
    check("vaCreateConfig",
          vaCreateConfig(display_, VAProfileNone, VAEntrypointVideoProc, nullptr, 0, &config_));
    if (!converts_bgra_to_nv12()) {
      throw Error("the video processor doesn't convert BGRA to NV12");
    }
    // VA_RT_FORMAT_RGB32 leaves the channel order open. The attribute pins it to BGRA, the layout
    // that upload() copies in unchanged.
    VASurfaceAttrib input_format{};
    input_format.type = VASurfaceAttribPixelFormat;
    input_format.flags = VA_SURFACE_ATTRIB_SETTABLE;
    input_format.value.type = VAGenericValueTypeInteger;
    input_format.value.value.i = VA_FOURCC_BGRA;
    check("vaCreateSurfaces", vaCreateSurfaces(display_, VA_RT_FORMAT_RGB32, width_, height_,
                                               &input_, 1, &input_format, 1));
    // Set only after the call has succeeded, so that a throw from a later step makes release()
    // destroy exactly the objects that exist.
    has_input_ = true;
    check("vaCreateSurfaces", vaCreateSurfaces(display_, VA_RT_FORMAT_YUV420, width_, height_,
                                               &output_, 1, nullptr, 0));
    has_output_ = true;
    // The context is created with output_ as its render target, so the surface has to exist first
    // and is destroyed after it.
    check("vaCreateContext",
          vaCreateContext(display_, config_, static_cast<int>(width_), static_cast<int>(height_),
                          VA_PROGRESSIVE, &output_, 1, &context_));
    has_context_ = true;
  }

  bool converts_bgra_to_nv12() {
    unsigned int count = 0;
    // The call without a list only asks for the count; the second call fills a list of that size.
    // Both describe config_, which must exist by now. A failed query counts as no support.
    if (vaQuerySurfaceAttributes(display_, config_, nullptr, &count) != VA_STATUS_SUCCESS) {
      return false;
    }
    std::vector<VASurfaceAttrib> attributes(count);
    if (vaQuerySurfaceAttributes(display_, config_, attributes.data(), &count) !=
        VA_STATUS_SUCCESS) {
      return false;
    }
    bool bgra = false;
    bool nv12 = false;
    for (unsigned int i = 0; i < count; ++i) {
      if (attributes[i].type == VASurfaceAttribPixelFormat) {
        const auto fourcc = static_cast<uint32_t>(attributes[i].value.value.i);
        bgra = bgra || fourcc == VA_FOURCC_BGRA;
        nv12 = nv12 || fourcc == VA_FOURCC_NV12;
      }
    }
    return bgra && nv12;
  }

  void upload(const uint8_t* bgra, uint32_t stride) {
    VAImage image{};
    check("vaDeriveImage", vaDeriveImage(display_, input_, &image));
    const MappedImage mapped(display_, image);
    // Only the first width columns and height rows: an odd last column or row is dropped.
    for (uint32_t row = 0; row < height_; ++row) {
      // Source and surface rows may be padded differently, so each row is copied by itself. At
      // width 1920, 7680 bytes are copied per row, even with a stride of 7744 and a pitch of 8192.
      // Widening to size_t first keeps the offsets from wrapping at 32 bits.
      std::memcpy(mapped.plane(0) + static_cast<size_t>(row) * mapped.pitch(0),
                  bgra + static_cast<size_t>(row) * stride, static_cast<size_t>(width_) * 4);
    }
  }

  void run() {
    // The pipeline parameters hold only pointers to this rectangle, so it must stay alive until
    // vaEndPicture has returned.
    const VARectangle whole{0, 0, static_cast<uint16_t>(width_), static_cast<uint16_t>(height_)};
    VAProcPipelineParameterBuffer pipeline{};
    pipeline.surface = input_;
    pipeline.surface_region = &whole;
    pipeline.surface_color_standard = VAProcColorStandardSRGB;
    pipeline.output_region = &whole;
    pipeline.output_background_color = 0xff000000;
    pipeline.output_color_standard =
        matrix_ == ColourSpace::bt601 ? VAProcColorStandardBT601 : VAProcColorStandardBT709;
    pipeline.filter_flags = VA_FRAME_PICTURE;
    // Full-range RGB goes in and reduced-range YUV comes out: black becomes luma 16 and white 235.
    pipeline.input_color_properties.color_range = VA_SOURCE_RANGE_FULL;
    pipeline.output_color_properties.color_range = VA_SOURCE_RANGE_REDUCED;
    VABufferID buffer = VA_INVALID_ID;
    check("vaCreateBuffer", vaCreateBuffer(display_, context_, VAProcPipelineParameterBufferType,
                                           sizeof(pipeline), 1, &pipeline, &buffer));
    VAStatus status = vaBeginPicture(display_, context_, output_);
    if (status == VA_STATUS_SUCCESS) {
      // Once vaBeginPicture has succeeded, vaEndPicture must follow even if rendering failed, or
      // the context would be left inside an open picture. The earlier failure wins: a failed
      // render is reported whatever vaEndPicture answers.
      status = vaRenderPicture(display_, context_, &buffer, 1);
      const VAStatus ended = vaEndPicture(display_, context_);
      status = status == VA_STATUS_SUCCESS ? ended : status;
    }
    // Destroyed before the status is checked, because check() may throw and nothing else frees the
    // buffer.
    vaDestroyBuffer(display_, buffer);
    check("vaRenderPicture", status);
    // vaEndPicture only submits the work. Waiting here keeps process() from mapping the output
    // before the engine has finished writing it.
    check("vaSyncSurface", vaSyncSurface(display_, output_));
  }

  // Undoes the set-up in reverse: the context goes before the surfaces it uses, and the descriptor
  // is closed last because the display works through it. It copes with a set-up that stopped at
  // any step, and a second call finds nothing left to do.
  void release() {
    if (display_ != nullptr) {
      if (has_context_) {
        vaDestroyContext(display_, context_);
      }
      if (has_output_) {
        vaDestroySurfaces(display_, &output_, 1);
      }
      if (has_input_) {
        vaDestroySurfaces(display_, &input_, 1);
      }
      if (config_ != VA_INVALID_ID) {
        vaDestroyConfig(display_, config_);
      }
      vaTerminate(display_);
      display_ = nullptr;
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  uint32_t width_;
  uint32_t height_;
  ColourSpace matrix_;
  int fd_ = -1;
  VADisplay display_ = nullptr;
  VAConfigID config_ = VA_INVALID_ID;
  VASurfaceID input_ = VA_INVALID_SURFACE;
  VASurfaceID output_ = VA_INVALID_SURFACE;
  VAContextID context_ = VA_INVALID_ID;
  bool has_input_ = false;
  bool has_output_ = false;
  bool has_context_ = false;
};

}  // namespace

std::unique_ptr<VideoProcessor> open_va_video_processor(const Settings& settings) {
  return std::make_unique<VaVideoProcessor>(settings);
}

}  // namespace vellora::platform::vaproc
