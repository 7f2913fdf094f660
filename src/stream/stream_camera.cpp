#include "stream/stream_camera.hpp"

#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace vellora::stream {

namespace {

constexpr std::string_view kTarget = log_targets::kStream;

// The text of how a task failed, its contexts and causes joined.
std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_text(e);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

StreamCamera::StreamCamera(async::Executor executor, ReportError report, async::Clock& clock)
    : report_(std::move(report)), clock_(clock), tasks_(std::move(executor)) {}

void StreamCamera::start(CameraInputs in, const CameraHooks& hooks) {
  in.budget = budget_;
  in.stop = stop_;
  in.report_error = report_;
  in.clock = &clock_;
  running_.set(true);
  auto task = hooks.task ? hooks.task(std::move(in)) : camera_task(std::move(in));
  const auto child =
      tasks_.spawn(std::move(task), [self = weak_from_this()](std::exception_ptr error) {
        if (auto camera = self.lock())
          camera->ended(error);
      });
  if (!child)
    running_.set(false);
}

void StreamCamera::ended(std::exception_ptr error) {
  running_.set(false);
  if (!error)
    return;
  if (stopping_) {
    end_error_ = error;
    return;
  }
  const std::string text = failure_text(error);
  log::error(kTarget, "camera stopped", {{"error", text}});
  if (report_)
    report_(text);
}

void StreamCamera::stop() {
  stopping_ = true;
  stop_->set(true);
}

async::Task<bool> StreamCamera::finish(async::Duration limit) {
  auto wait = [](async::Watched<bool>& running) -> async::Task<void> {
    auto seen = running.snapshot();
    while (seen.value)
      seen = co_await running.changed(seen.version);
  };
  const bool finished = co_await async::with_timeout(limit, wait(running_), clock_);
  if (finished && end_error_) {
    log::warn(kTarget, "couldn't finish the camera cleanly", {{"error", failure_text(end_error_)}});
  }
  co_return finished;
}

}  // namespace vellora::stream
