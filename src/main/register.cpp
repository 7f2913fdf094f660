#include "main/register.hpp"

#include "app/commands.hpp"
#include "app/environment.hpp"
#include "auth/commands.hpp"
#include "auth/saved_sign_in.hpp"
#include "main/commands.hpp"
#include "platform/memory/memory.hpp"
#include "sessions/commands.hpp"
#include "sessions/stop.hpp"
#include "stream/commands.hpp"
#include "stream/live_commands.hpp"
#include "unfinished/note.hpp"
#include "unfinished/start_up.hpp"
#include "update/commands.hpp"
#include "windows/commands.hpp"

namespace vellora::program {

void attach_all_commands(app::Dispatcher& dispatcher, const Platform& chosen) {
  app::attach_commands(dispatcher);
  program::attach_commands(dispatcher, chosen.desktop);
  windows::attach_commands(dispatcher);
  update::attach_commands(dispatcher, update::builtin_update_hooks(chosen.http));
  auth::attach_commands(dispatcher, auth::user_sign_in_file());
  sessions::attach_commands(dispatcher);
  stream::ScreenPlatform screens{chosen.desktop, chosen.pointer, chosen.encoder, chosen.recognizer,
                                 chosen.gpu};
  auto live = stream::program_live_hooks(session_end_hooks(chosen.http), std::move(screens));
  live.camera.cameras = chosen.camera;
  live.audio = chosen.audio;
  stream::attach_commands(dispatcher, std::make_shared<const stream::LiveHooks>(std::move(live)));
}

app::StartUp start_up_hooks() {
  app::StartUp hooks;
  // Only a sign-in the service in use issued: a token is never sent to another service.
  hooks.load_sign_in = [] {
    const auto& file = auth::user_sign_in_file();
    file.remove_leftovers();
    return file.load(app::api_base(app::Target::production));
  };
  hooks.end_unfinished_session = [](app::App& app) {
    return unfinished::end_unfinished_session(app.http, unfinished::user_live_note());
  };
  return hooks;
}

windows::SessionEnd session_end_hooks(std::shared_ptr<platform::http::Transport> http) {
  windows::SessionEnd end;
  end.stop = [http](app::LiveSession session, std::string base) -> async::Task<void> {
    {
      async::Task<void> stop = stop_stream(session);
      co_await sessions::stop_live_session(*http, std::move(session), std::move(base),
                                           std::move(stop), unfinished::user_live_note());
    }
    // The stream thread gave back what it freed before it ended; the session's own record goes
    // only now, with the last pictures it held, and its pages would otherwise stay with the
    // allocator into the next session.
    platform::memory::release_free_memory();
  };
  return end;
}

}  // namespace vellora::program
