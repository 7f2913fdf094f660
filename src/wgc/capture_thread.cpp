#include "wgc/capture_thread.hpp"

#include <pthread.h>

#include <future>
#include <system_error>
#include <thread>

#include "wgc/display_capture.hpp"

namespace vellora::wgc {
namespace {

using Size = std::pair<uint32_t, uint32_t>;

void capture_thread(std::optional<std::string> display,
                    std::shared_ptr<const capture::FrameRateCell> cell,
                    capture::Sender<capture::CaptureMessage> frames, std::promise<Size> report,
                    CaptureSetup setup) {
  pthread_setname_np(pthread_self(), "vellora-wgc");
  DisplayCapture open;
  try {
    auto desktop = setup.desktop();
    open = open_display_capture(*desktop, display, setup.gpu);
  } catch (const Error& e) {
    report.set_exception(std::make_exception_ptr(e));
    return;
  } catch (const std::exception& e) {
    report.set_exception(std::make_exception_ptr(Error(e.what())));
    return;
  }
  report.set_value({open.width, open.height});
  run_capture_loop(open, *cell, frames, *setup.clock);
}

}  // namespace

CaptureStarted start_capture_thread(std::optional<std::string> display,
                                    std::shared_ptr<const capture::FrameRateCell> cell,
                                    CaptureSetup setup) {
  auto [sender, receiver] = capture::make_channel<capture::CaptureMessage>();
  std::promise<Size> report;
  std::future<Size> reported = report.get_future();
  try {
    std::thread(capture_thread, std::move(display), std::move(cell), std::move(sender),
                std::move(report), std::move(setup))
        .detach();
  } catch (const std::system_error& e) {
    throw Error(std::vector<std::string>{"failed to start the capture thread", e.what()});
  }
  try {
    const Size size = reported.get();
    return CaptureStarted{std::move(receiver), size.first, size.second};
  } catch (const std::future_error&) {
    throw Error("the capture thread exited");
  }
}

}  // namespace vellora::wgc
