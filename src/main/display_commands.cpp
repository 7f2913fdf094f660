#include "main/display_commands.hpp"

#include <thread>
#include <variant>

#include "base/async.hpp"
#include "base/error.hpp"
#include "displays/display_info.hpp"
#include "preview/previews.hpp"

namespace vellora::app {

namespace {

// Talking to the display server blocks: do it on a thread of its own so the command runtime
// stays free, and resume the command when the answer is there.
template <class Work>
async::Task<json::Value> off_the_runtime(Work work) {
  using Outcome = std::variant<json::Value, std::string>;
  auto [tx, rx] = async::oneshot<Outcome>();
  std::thread([tx = std::move(tx), work = std::move(work)]() mutable {
    try {
      tx.send(Outcome(work()));
    } catch (const std::exception& e) {
      tx.send(Outcome(error_text(e)));
    }
  }).detach();
  std::optional<Outcome> outcome = co_await rx.receive();
  if (!outcome)
    throw Error("the display query ended without an answer");
  if (auto* failure = std::get_if<std::string>(&*outcome))
    throw Error(*failure);
  co_return std::get<json::Value>(std::move(*outcome));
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
