/*
 * Changes the set of streamed displays while a stream runs, one display at a time. For each one, a
 * command checks the session under the `live` lock, sends a request with a oneshot sender to the
 * run, releases the lock and waits for the answer. It then takes the lock again to update the
 * session's screens, and calls the extras hook after letting go. Since the session may have
 * changed during the wait, the stream handle is compared before the list is touched. An error
 * stops the loop, but displays handled before it keep their new state.
 */
#include "stream/screen_commands.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"
#include "stream/requested_displays.hpp"

namespace vellora::stream {

namespace {

// Copies the ids out under the lock; without a live session the list is empty.
async::Task<DisplayIds> streamed_ids(app::AppState& state) {
  auto live = co_await state.live.lock();
  DisplayIds ids;
  if (*live) {
    for (const auto& screen : (*live)->screens)
      ids.push_back(screen.display_info.id);
  }
  co_return ids;
}

// The candidates of an add, chosen as going live chooses its screens, and the primary display's
// id as the display server tells it now.
struct Candidates {
  std::vector<displays::DisplayInfo> displays;
  std::optional<std::string> primary;
};

async::Task<Candidates> choose_candidates(const LiveHooks& hooks, const DisplayIds& requested) {
  // One missing id is enough to select the main display alone: a request of none and "monitor:2"
  // yields only the main display, and the second id is not looked at.
  const bool main_only = requested.empty() || std::any_of(requested.begin(), requested.end(),
                                                          [](const auto& id) { return !id; });
  Candidates chosen;
  std::vector<displays::DisplayInfo> listed;
  if (hooks.list_displays) {
    // The hooks are const, so the function is copied first and the copy is moved to the blocking
    // pool, which keeps the listing off this task's thread.
    auto list = hooks.list_displays;
    if (main_only) {
      // The main display needs no list; without one its primary twin is simply unknown.
      try {
        listed = co_await async::run_blocking(std::move(list));
      } catch (const std::exception&) {
        listed.clear();
      }
    } else {
      listed = co_await async::run_blocking(std::move(list));
    }
  }
  if (main_only) {
    chosen.displays.push_back(displays::main_display());
  } else {
    // Only a request without a match fails here. If some of the ids still match, the add goes on
    // with those.
    chosen.displays = keep_requested_displays(listed, requested);
    if (chosen.displays.empty())
      throw Error("The selected screens are no longer connected.");
  }
  // The first display flagged as primary wins. With an empty list, primary stays none and
  // same_display falls back to plain equality.
  for (const auto& display : listed) {
    if (display.primary) {
      chosen.primary = display.id;
      break;
    }
  }
  co_return chosen;
}

// Erases a single entry and does nothing when the id is absent.
void forget_one(DisplayIds& ids, const std::optional<std::string>& id) {
  if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end())
    ids.erase(it);
}

}  // namespace

bool same_display(const std::optional<std::string>& a, const std::optional<std::string>& b,
                  const std::optional<std::string>& primary) {
  if (a == b)
    return true;
  // With primary "monitor:1", none and "monitor:1" match in either order, while none and
  // "monitor:2" don't. Without a known primary, only equal ids match.
  return primary && ((!a && b == primary) || (!b && a == primary));
}

async::Task<DisplayIds> add_screens(app::App& app, std::shared_ptr<const LiveHooks> hooks,
                                    DisplayIds requested) {
  const Candidates candidates = co_await choose_candidates(*hooks, requested);
  for (const auto& candidate : candidates.displays) {
    std::shared_ptr<StreamHandle> stream;
    std::string base;
    std::optional<async::OneshotReceiver<Expected<std::uint64_t>>> answer;
    {
      auto live = co_await app.state.live.lock();
      if (!*live)
        throw Error("not live");
      const LiveSession& session = **live;
      // The shared handle is copied so that it outlives the lock: the session may end or be
      // replaced while the answer is awaited, and the handle is needed afterwards to clear the
      // mark and to recognise the session.
      stream = session.stream;
      const auto streamed = [&](const std::optional<std::string>& id) {
        return same_display(id, candidate.id, candidates.primary);
      };
      // An add still on its way counts as streamed: two quick adds never stream one display
      // twice.
      const bool known =
          std::any_of(session.screens.begin(), session.screens.end(),
                      [&](const StreamedScreen& s) { return streamed(s.display_info.id); }) ||
          (stream && std::any_of(stream->adding.begin(), stream->adding.end(), streamed));
      // Checked before the stream itself, so a display that is already listed is skipped without
      // an error even when the session has no stream.
      if (known)
        continue;
      if (!stream)
        throw Error("the stream has ended");
      auto [to_run, from_run] = async::oneshot<Expected<std::uint64_t>>();
      AddRequest request{candidate, std::make_shared<async::OneshotSender<Expected<std::uint64_t>>>(
                                        std::move(to_run))};
      // Awaited on its own: g++ 12 mishandles temporaries and co_await inside a condition.
      const bool sent = co_await stream->add_requests->send(std::move(request));
      if (!sent)
        throw Error("the stream has ended");
      // Marked only after the send succeeded, so a failed send leaves nothing to undo. The lock is
      // still held, so another add can't check the list between the send and the mark.
      stream->adding.push_back(candidate.id);
      // The name is copied now because the start hook needs it after the lock is gone.
      base = session.broadcast;
      answer.emplace(std::move(from_run));
    }

    const std::optional<Expected<std::uint64_t>> result = co_await answer->receive();
    // Null both when no answer came and when the run answered with an error. It points into
    // `result`, which lives until the end of this pass.
    const std::uint64_t* index = result && result->has_value() ? &**result : nullptr;
    {
      auto live = co_await app.state.live.lock();
      // The mark goes before the errors below are thrown. Otherwise a failed add would leave the
      // display counted as streamed and later adds would skip it.
      forget_one(stream->adding, candidate.id);
      // Only into the session this stream belongs to: a newer go-live has screens of its own.
      if (index && *live && (*live)->stream == stream)
        (*live)->screens.push_back({*index, candidate});
    }
    if (!result)
      throw Error("the stream ended before the screen was added");
    if (!index)
      throw result->error();
    // Called outside the lock, and only once the run has confirmed the screen and given its index.
    if (hooks->extras.start)
      hooks->extras.start(app, base, *index, candidate);
  }
  co_return co_await streamed_ids(app.state);
}

async::Task<DisplayIds> remove_screens(app::App& app, std::shared_ptr<const LiveHooks> hooks,
                                       DisplayIds requested) {
  for (const auto& id : requested) {
    std::shared_ptr<StreamHandle> stream;
    std::optional<async::OneshotReceiver<Expected<std::uint64_t>>> answer;
    {
      auto live = co_await app.state.live.lock();
      if (!*live)
        throw Error("not live");
      const LiveSession& session = **live;
      // Ids are compared exactly here, without the primary display's twin. An id that isn't
      // streamed is skipped, so removing it twice is no error.
      const bool streamed =
          std::any_of(session.screens.begin(), session.screens.end(),
                      [&](const StreamedScreen& s) { return s.display_info.id == id; });
      if (!streamed)
        continue;
      stream = session.stream;
      if (!stream)
        throw Error("the stream has ended");
      auto [to_run, from_run] = async::oneshot<Expected<std::uint64_t>>();
      RemoveRequest request{
          id, std::make_shared<async::OneshotSender<Expected<std::uint64_t>>>(std::move(to_run))};
      const bool sent = co_await stream->remove_requests->send(std::move(request));
      if (!sent)
        throw Error("the stream has ended");
      answer.emplace(std::move(from_run));
    }

    // The screen stays in the session's list until the run confirms the removal, so a failed
    // removal leaves the list as it was.
    const std::optional<Expected<std::uint64_t>> result = co_await answer->receive();
    if (!result)
      throw Error("the stream ended before the screen was removed");
    if (!result->has_value())
      throw result->error();
    const std::uint64_t* index = &**result;
    {
      auto live = co_await app.state.live.lock();
      // A session started during the wait holds another stream, and its screens must not be erased
      // for this answer.
      if (*live && (*live)->stream == stream)
        std::erase_if((*live)->screens,
                      [&](const StreamedScreen& s) { return s.display_info.id == id; });
    }
    // The run's answer carries the index of the removed screen, which is what the hook works with.
    if (hooks->extras.stop)
      hooks->extras.stop(app, *index);
  }
  co_return co_await streamed_ids(app.state);
}

}  // namespace vellora::stream
