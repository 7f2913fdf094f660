#pragma once
// The camera of a running stream, one part of it: its task, the one child of the part's task
// group, its stop switch and its share of the bandwidth. A camera that ends while live is told to
// the sharer; one that ends while the stream finishes is warned about.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "stream/bandwidth.hpp"
#include "stream/camera.hpp"
#include "stream/stream_part.hpp"

namespace vellora::stream {

class StreamCamera final : public StreamPart, public std::enable_shared_from_this<StreamCamera> {
 public:
  // Hands a text for "camera-error" to the run.
  using ReportError = std::function<void(std::string)>;

  StreamCamera(async::Executor executor, ReportError report, async::Clock& clock);

  // The camera's share of the relay's bandwidth estimate.
  const std::shared_ptr<Budget>& budget() const { return budget_; }

  // Starts the camera's task (`task`, else camera_task) with `in`, whose budget, stop switch,
  // error report and clock are the part's.
  void start(CameraInputs in, const std::function<async::Task<void>(CameraInputs)>& task);
  // Waits until the task has ended, warning when it failed; false when `deadline` came first.
  async::Task<bool> finish(async::TimePoint deadline) override;

 private:
  // Turns the stop switch on.
  void stop_work() override { stop_->set(true); }
  void ended(std::exception_ptr error);

  ReportError report_;
  std::shared_ptr<async::Watched<bool>> stop_ = std::make_shared<async::Watched<bool>>(false);
  std::shared_ptr<Budget> budget_ = std::make_shared<Budget>(std::nullopt);
  // How the task ended while the stream was finishing.
  std::exception_ptr end_error_;
};

}  // namespace vellora::stream
