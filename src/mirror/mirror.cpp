/*
 * Turns queued pictures into JPEG data URLs and emits them one by one on a thread of their own.
 * Encoding and emitting have separate handlers inside the loop, so a failure costs one picture and
 * the loop goes on until receive gives nothing.
 */
#include "mirror/mirror.hpp"

#include <thread>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "preview/jpeg.hpp"

namespace vellora::mirror {

void run_mirror(async::MailboxReceiver<MirrorPicture>& pictures, const EmitMirror& emit) {
  while (auto picture = pictures.receive()) {
    MirrorEvent event;
    event.screen = picture->screen;
    try {
      // JPEG carries no alpha, so the fourth byte of each pixel is passed as filler.
      event.image = preview::jpeg_data_url(picture->pixels, picture->width, picture->height,
                                           preview::PixelOrder::rgbx);
    } catch (const std::exception& e) {
      log::debug(log_targets::kMirror, "no picture of what went out",
                 {{"screen", picture->screen.value_or("")}, {"error", error_text(e)}});
      continue;
    }
    try {
      emit(event);
    } catch (const std::exception& e) {
      // A window that cannot take the event misses one picture; the next one follows.
      log::debug(log_targets::kMirror, "couldn't show a picture of what went out",
                 {{"error", error_text(e)}});
    }
  }
}

void start_mirror_thread(async::MailboxReceiver<MirrorPicture> pictures, EmitMirror emit) {
  // The thread owns both the receiver and emit, since it may outlive the caller; emit therefore
  // runs on this thread.
  std::thread([pictures = std::move(pictures), emit = std::move(emit)]() mutable {
    run_mirror(pictures, emit);
  }).detach();
}

}  // namespace vellora::mirror
