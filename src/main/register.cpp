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

UserFiles user_files(const Platform& chosen) {
  return {auth::user_sign_in_file(chosen.protector), unfinished::user_live_note(chosen.protector)};
}

void attach_all_commands(app::Dispatcher& dispatcher, const Platform& chosen,
                         const UserFiles& files) {
  app::attach_commands(dispatcher);
  program::attach_commands(dispatcher, chosen.desktop);
  windows::attach_commands(dispatcher);
  update::attach_commands(dispatcher, update::builtin_update_hooks(chosen.http));
  auth::attach_commands(dispatcher, *files.sign_in);
  sessions::attach_commands(dispatcher);
  stream::ScreenPlatform screens{chosen.desktop, chosen.pointer, chosen.encoder, chosen.recognizer,
                                 chosen.gpu};
  auto live = stream::program_live_hooks(session_end_hooks(chosen.http, files.live_note),
                                         std::move(screens), files.live_note);
  live.camera.cameras = chosen.camera;
  live.audio = chosen.audio;
  stream::attach_commands(dispatcher, std::make_shared<const stream::LiveHooks>(std::move(live)));
}

app::StartUp start_up_hooks(const UserFiles& files) {
  app::StartUp hooks;
  // Only a sign-in the service in use issued: a token is never sent to another service.
  hooks.load_sign_in = [file = files.sign_in] {
    file->remove_leftovers();
    return file->load(app::api_base(app::Target::production));
  };
  hooks.end_unfinished_session = [note = files.live_note](app::App& app) {
    return unfinished::end_unfinished_session(app.http, *note);
  };
  return hooks;
}

windows::SessionEnd session_end_hooks(std::shared_ptr<platform::http::Transport> http,
                                      std::shared_ptr<unfinished::LiveNote> note) {
  windows::SessionEnd end;
  end.stop = [http, note](app::LiveSession session, std::string base) -> async::Task<void> {
    {
      async::Task<void> stop = stop_stream(session);
      co_await sessions::stop_live_session(*http, std::move(session), std::move(base),
                                           std::move(stop), *note);
    }
    // The stream thread gave back what it freed before it ended; the session's own record goes
    // only now, with the last pictures it held, and its pages would otherwise stay with the
    // allocator into the next session.
    platform::memory::release_free_memory();
  };
  return end;
}

}  // namespace vellora::program
