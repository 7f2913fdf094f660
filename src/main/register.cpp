#include "main/register.hpp"

#include "auth/commands.hpp"
#include "auth/saved_sign_in.hpp"
#include "main/display_commands.hpp"
#include "main/environment_commands.hpp"
#include "sessions/commands.hpp"
#include "unfinished/start_up.hpp"

namespace vellora::app {

void attach_all_commands(Dispatcher& dispatcher) {
  attach_environment_commands(dispatcher);
  attach_display_commands(dispatcher);
  auth::attach_commands(dispatcher, auth::user_sign_in_file());
  sessions::attach_session_commands(dispatcher);
}

StartUp start_up_hooks() {
  StartUp hooks;
  hooks.load_sign_in = [] { return auth::user_sign_in_file().load(); };
  hooks.end_unfinished_session = [](App&) {
    return unfinished::end_unfinished_session(unfinished::user_live_note());
  };
  return hooks;
}

}  // namespace vellora::app
