/*
 * Runs the camera task as a child of the stream part and decides who hears of its failure. A
 * failure while live is logged and reported at once; one during stopping is kept until finish()
 * logs it.
 */
#include "stream/stream_camera.hpp"

#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace vellora::stream {

namespace {

constexpr std::string_view kTarget = log_targets::kStream;

}  // namespace

StreamCamera::StreamCamera(async::Executor executor, ReportError report, async::Clock& clock)
    : StreamPart(std::move(executor), clock), report_(std::move(report)) {}

void StreamCamera::start(CameraInputs in,
                         const std::function<async::Task<void>(CameraInputs)>& task) {
  in.budget = budget_;
  in.stop = stop_;
  in.report_error = report_;
  in.clock = &clock();
  // Counted before the spawn so that ended() has a start to balance; a refused spawn takes the
  // count back below, or finish() would wait for a task that never ran.
  work_started();
  auto made = task ? task(std::move(in)) : camera_task(std::move(in));
  // The weak pointer keeps the callback from prolonging the part's life. It needs the part to be
  // owned by a shared_ptr, or the lock fails and the end goes unnoticed.
  const auto child =
      tasks().spawn(std::move(made), [self = weak_from_this()](std::exception_ptr error) {
        if (auto camera = self.lock())
          camera->ended(error);
      });
  if (!child)
    work_ended();
}

void StreamCamera::ended(std::exception_ptr error) {
  work_ended();
  if (!error)
    return;
  if (stopping()) {
    end_error_ = error;
    return;
  }
  const std::string text = error_text(error);
  log::error(kTarget, "camera stopped", {{"error", text}});
  if (report_)
    report_(text);
}

async::Task<bool> StreamCamera::finish(async::TimePoint deadline) {
  const bool finished = co_await StreamPart::finish(deadline);
  if (finished && end_error_) {
    log::warn(kTarget, "couldn't finish the camera cleanly", {{"error", error_text(end_error_)}});
  }
  co_return finished;
}

}  // namespace vellora::stream
