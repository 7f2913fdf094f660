/*
 * Gathers the Linux implementations into one `Platform` value. The desktop, pointer, encoder and
 * recognizer are stored as functions, so nothing is opened for them here, while the camera, audio,
 * HTTP and protector fields hold what their makers return.
 */
#include "main/linux_platform.hpp"

#include "gpu/gpu_converters.hpp"
#include "platform/audio/pulse.hpp"
#include "platform/camera/v4l2.hpp"
#include "platform/encoder/h264_encoders.hpp"
#include "platform/gl/egl.hpp"
#include "platform/http/curl.hpp"
#include "platform/ocr/tesseract.hpp"
#include "platform/protect/secret_service.hpp"
#include "platform/vaproc/va.hpp"
#include "platform/x11/pointer.hpp"
#include "platform/x11/x11_desktop.hpp"

namespace vellora::program {

Platform linux_platform() {
  Platform chosen;
  chosen.desktop = platform::x11::open_desktop;
  chosen.pointer = platform::x11::open_pointer_reader;
  chosen.encoder = platform::encoder::open_h264;
  chosen.recognizer = [] { return platform::ocr::open_tesseract(); };
  chosen.camera = platform::camera::v4l2_cameras();
  chosen.audio = platform::audio::pulse_devices();
  // The three functions are handed over uncalled, which leaves opening a device to the converters.
  chosen.gpu = gpu::gpu_converters({platform::gl::adapter_name, platform::gl::open_device,
                                    platform::vaproc::open_va_video_processor});
  chosen.http = platform::http::curl::curl_transport();
  chosen.protector = platform::protect::secret_service_protector();
  return chosen;
}

}  // namespace vellora::program
