/*
 * Runs a capture driver to its end on a detached thread with its own event loop, and hands the
 * outcome back to the awaiting coroutine through a one-time channel. A null exception pointer
 * stands for a clean end.
 */
#include "stream/audio_capture.hpp"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <system_error>
#include <thread>

#include "base/async/channel.hpp"
#include "base/async/spawn.hpp"
#include "base/error.hpp"
#include "base/thread_name.hpp"

namespace vellora::stream {

namespace {

using Answer = std::exception_ptr;

void capture_runtime_thread(voice::CaptureDriver driver, async::OneshotSender<Answer> answer) {
  name_this_thread("capture");
  std::exception_ptr result;
  try {
    boost::asio::io_context runtime(1);
    // The driver's own error arrives here and keeps its text; the catch below adds its prefix to
    // what the loop itself throws. `result` outlives the loop, so the reference holds.
    async::spawn(runtime.get_executor(), driver.run(),
                 [&result](std::exception_ptr error) { result = error; });
    runtime.run();
  } catch (const std::exception& e) {
    result = std::make_exception_ptr(with_context("failed to build capture runtime", e));
  }
  // Nobody may listen any more (the stream ended): the answer then just goes.
  answer.send(result);
}

}  // namespace

async::Task<void> start_audio_capture_thread(voice::CaptureDriver driver) {
  auto [sender, receiver] = async::oneshot<Answer>();
  try {
    std::thread(capture_runtime_thread, std::move(driver), std::move(sender)).detach();
  } catch (const std::system_error& e) {
    throw with_context("failed to start the capture thread", e);
  }
  auto answer = co_await receiver.receive();
  // No answer means the sender went away unused; an answer holding null is success.
  if (!answer)
    throw Error("capture thread panicked");
  if (*answer)
    std::rethrow_exception(*answer);
}

}  // namespace vellora::stream
