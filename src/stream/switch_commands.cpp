/*
 * Each command holds the lock on `state.live` from its check for a session until the write is
 * done, and writes through pointers shared with the running stream.
 */
#include "stream/switch_commands.hpp"

#include "app/app.hpp"
#include "base/error.hpp"

namespace vellora::stream {

async::Task<bool> write_live_switch(app::AppState& state, bool LiveControls::*member, bool value) {
  auto live = co_await state.live.lock();
  if (!*live)
    co_return false;
  // A session without a stream counts as live: nothing is written, yet the answer is true.
  if (const auto& stream = (*live)->stream)
    stream->controls->modify([&](LiveControls& controls) { controls.*member = value; });
  co_return true;
}

async::Task<void> set_live_switch(app::AppState& state, bool LiveControls::*member, bool value) {
  const bool written = co_await write_live_switch(state, member, value);
  if (!written)
    throw Error("not live");
}

async::Task<void> set_mirror(app::AppState& state, bool enabled) {
  auto live = co_await state.live.lock();
  if (!*live)
    throw Error("not live");
  if (const auto& stream = (*live)->stream)
    stream->mirror->store(enabled);
}

}  // namespace vellora::stream
