#include "main/commands.hpp"

#include "base/async.hpp"
#include "base/async/blocking_pool.hpp"
#include "displays/display_info.hpp"
#include "platform/memory/memory.hpp"
#include "preview/previews.hpp"

namespace vellora::program {

namespace {

// The display list has no failure of its own: a display server that cannot be reached (logged
// by the list) shows no display, and the set-up offers the main display.
json::Value listed_displays(const platform::desktop::OpenDesktop& open_desktop) {
  auto listed = displays::list_displays(open_desktop);
  return listed ? json::Value(*listed) : json::Value::array();
}

}  // namespace

// Talking to the display server blocks: each command does it on the blocking pool so the command
// runtime stays free, and resumes when the answer is there. (The work is named: g++ 12 destroys a
// lambda temporary inside an awaited call twice.)
void attach_commands(app::Dispatcher& dispatcher, platform::desktop::OpenDesktop open_desktop) {
  dispatcher.attach("list_displays", [open_desktop](app::Request) -> async::Task<json::Value> {
    auto list = [open_desktop] { return listed_displays(open_desktop); };
    co_return co_await async::run_blocking(std::move(list));
  });
  dispatcher.attach("display_previews", [open_desktop](app::Request) -> async::Task<json::Value> {
    auto previews = [open_desktop] {
      json::Value answer(preview::display_previews(open_desktop));
      // Each preview copies a whole display (8 MiB at 1080p) only to scale it down, every few
      // seconds while the choice of displays is shown: the copies go back to the system, not to
      // the allocator, which would keep them in whichever arena the pool thread used.
      platform::memory::release_free_memory();
      return answer;
    };
    co_return co_await async::run_blocking(std::move(previews));
  });
}

}  // namespace vellora::program
