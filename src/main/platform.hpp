#pragma once
// The platform's implementations the commands work with. They are picked once, where the
// program is put together (linux_platform.hpp), and handed down from there; tests hand down
// fakes.
#include <memory>

#include "gpu/converter.hpp"
#include "platform/audio/audio.hpp"
#include "platform/camera/camera.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/encoder/encoder.hpp"
#include "platform/http/transport.hpp"
#include "platform/ocr/recognizer.hpp"
#include "platform/pointer/pointer.hpp"
#include "platform/protect/protector.hpp"

namespace vellora::program {

struct Platform {
  platform::desktop::OpenDesktop desktop;
  platform::pointer::OpenPointer pointer;
  platform::encoder::OpenEncoder encoder;
  // For the reading workers of a stream, each of which opens its own.
  platform::ocr::OpenRecognizer recognizer;
  platform::camera::Cameras camera;
  // What the captures may convert with besides the processor.
  gpu::GpuConverters gpu;
  // The microphones and the speaker.
  std::shared_ptr<platform::audio::Devices> audio;
  // Every request to the service and the update feed.
  std::shared_ptr<platform::http::Transport> http;
  // Seals the tokens kept at rest (the saved sign-in, the live note's host token).
  std::shared_ptr<platform::protect::Protector> protector;
};

}  // namespace vellora::program
