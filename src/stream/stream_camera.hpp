#pragma once
// The camera of a running stream: its task, the one child of the part's own task group, its stop
// switch and its share of the bandwidth. A camera that ends while live is told to the sharer; one
// that ends while the stream finishes is warned about.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/task.hpp"
#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "stream/bandwidth.hpp"
#include "stream/camera.hpp"

namespace vellora::stream {

class StreamCamera : public std::enable_shared_from_this<StreamCamera> {
 public:
  // Hands a text for "camera-error" to the run.
  using ReportError = std::function<void(std::string)>;

  StreamCamera(async::Executor executor, ReportError report, async::Clock& clock);
  StreamCamera(const StreamCamera&) = delete;
  StreamCamera& operator=(const StreamCamera&) = delete;

  // The camera's share of the relay's bandwidth estimate.
  const std::shared_ptr<Budget>& budget() const { return budget_; }

  // Starts the camera's task (`hooks.task`, else camera_task) with `in`, whose budget, stop
  // switch, error report and clock are the part's.
  void start(CameraInputs in, const CameraHooks& hooks);
  // Turns the stop switch on; from now on the camera's end is the finishing's.
  void stop();
  // Waits until the task has ended, warning when it failed; false when `limit` passed first.
  async::Task<bool> finish(async::Duration limit);
  // Cancels the task if it still runs, and waits until it has ended.
  void cancel() { tasks_.cancel(); }
  async::Task<void> join() { return tasks_.join(); }

 private:
  void ended(std::exception_ptr error);

  ReportError report_;
  async::Clock& clock_;
  async::TaskGroup tasks_;
  std::shared_ptr<async::Watched<bool>> stop_ = std::make_shared<async::Watched<bool>>(false);
  std::shared_ptr<Budget> budget_ = std::make_shared<Budget>(std::nullopt);
  // Whether the task runs; set at the start, cleared at its end.
  async::Watched<bool> running_{false};
  bool stopping_ = false;
  // How the task ended while the stream was finishing.
  std::exception_ptr end_error_;
};

}  // namespace vellora::stream
