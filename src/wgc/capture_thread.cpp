/*
 * Opens a display for capture on a detached thread of its own and hands the caller the receiving
 * end of its frames, together with the size and the way frames go back. Two entry points differ
 * just in how they wait for the opening: one blocks on a future, the other awaits a one-shot
 * channel. The new thread reports the outcome once and then stays in the capture loop, sending
 * through a mailbox made before it started.
 */
#include "wgc/capture_thread.hpp"

#include <functional>
#include <future>
#include <system_error>
#include <thread>

#include "base/async/channel.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/thread_name.hpp"
#include "wgc/display_capture.hpp"

namespace vellora::wgc {
namespace {

struct Opened {
  uint32_t width = 0;
  uint32_t height = 0;
  std::shared_ptr<capture::FrameReturns> returns;
};
using Report = Expected<Opened>;
// Called once with the even size and where frames go back, or with the opening error; dropped
// uncalled when the thread stops before it could report.
using Reporter = std::function<void(Report)>;

void capture_thread(std::optional<std::string> display,
                    std::shared_ptr<const capture::FrameRateCell> cell,
                    async::MailboxSender<capture::CaptureMessage> frames, Reporter report,
                    CaptureSetup setup) {
  name_this_thread("vellora-wgc");
  auto opened = catching([&] {
    if (!setup.desktop)
      throw Error("no desktop to capture");
    auto desktop = setup.desktop();
    return open_display_capture(*desktop, display, setup.gpu);
  });
  if (!opened) {
    std::exchange(report, nullptr)(opened.error());
    return;
  }
  DisplayCapture& open = *opened;
  // Reported before the loop, because the caller is waiting for this and the thread ends once the
  // loop returns. The exchange frees the reporter now instead of keeping it for the whole run.
  std::exchange(report, nullptr)(Opened{open.width, open.height, open.returns});
  run_capture_loop(open, *cell, frames, *setup.clock);
}

async::MailboxReceiver<capture::CaptureMessage> spawn(
    std::optional<std::string> display, std::shared_ptr<const capture::FrameRateCell> cell,
    CaptureSetup setup, Reporter report) {
  auto [sender, receiver] = async::mailbox<capture::CaptureMessage>();
  try {
    // Detached, so nothing joins it. Its arguments are moved in, as the caller's own may be gone
    // while it runs.
    std::thread(capture_thread, std::move(display), std::move(cell), std::move(sender),
                std::move(report), std::move(setup))
        .detach();
  } catch (const std::system_error& e) {
    throw with_context("failed to start the capture thread", e);
  }
  // A structured binding isn't moved implicitly on return.
  return std::move(receiver);
}

CaptureStarted started(async::MailboxReceiver<capture::CaptureMessage> frames,
                       const Report& report) {
  // Both callers pass the report on without looking for an error, so this is where a failed
  // opening has to surface.
  const Opened& opened = report.value();
  return CaptureStarted{std::move(frames), opened.width, opened.height, opened.returns};
}

}  // namespace

CaptureStarted start_capture_thread(std::optional<std::string> display,
                                    std::shared_ptr<const capture::FrameRateCell> cell,
                                    CaptureSetup setup) {
  // Shared because std::function needs a copyable target, and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Report>>();
  std::future<Report> reported = promise->get_future();
  auto frames = spawn(std::move(display), std::move(cell), std::move(setup),
                      [promise](Report r) { promise->set_value(std::move(r)); });
  try {
    return started(std::move(frames), reported.get());
  } catch (const std::future_error&) {
    throw Error("the capture thread exited");
  }
}

async::Task<CaptureStarted> start_capture(std::optional<std::string> display,
                                          std::shared_ptr<const capture::FrameRateCell> cell,
                                          CaptureSetup setup) {
  auto [tx, rx] = async::oneshot<Report>();
  // Shared for the same reason as the promise above: the lambda must be copyable to become a
  // Reporter.
  auto sender = std::make_shared<decltype(tx)>(std::move(tx));
  auto frames = spawn(std::move(display), std::move(cell), std::move(setup),
                      [sender](Report r) { sender->send(std::move(r)); });
  // Suspends the coroutine instead of blocking its thread. `frames` already exists here, so what
  // the loop sends before the caller resumes has a receiver.
  std::optional<Report> report = co_await rx.receive();
  if (!report) {
    throw Error("the capture thread exited");
  }
  co_return started(std::move(frames), *report);
}

}  // namespace vellora::wgc
