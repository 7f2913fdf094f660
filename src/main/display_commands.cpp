#include "main/display_commands.hpp"

#include "base/async.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"
#include "displays/display_info.hpp"
#include "preview/previews.hpp"

namespace vellora::app {

namespace {

// Talking to the display server blocks: do it on the blocking pool so the command runtime stays
// free, and resume the command when the answer is there.
// (The work is named: g++ 12 mishandles a lambda temporary inside an awaited call.)
template <class Work>
async::Task<json::Value> off_the_runtime(Work work) {
  co_return co_await async::run_blocking(std::move(work));
}

}  // namespace

void attach_display_commands(Dispatcher& dispatcher, platform::desktop::OpenDesktop open_desktop) {
  dispatcher.attach("list_displays", [open_desktop](Request) -> async::Task<json::Value> {
    co_return co_await off_the_runtime(
        [open_desktop] { return json::Value(displays::list_displays(open_desktop)); });
  });
  dispatcher.attach("display_previews", [open_desktop](Request) -> async::Task<json::Value> {
    co_return co_await off_the_runtime(
        [open_desktop] { return json::Value(preview::display_previews(open_desktop)); });
  });
}

}  // namespace vellora::app
