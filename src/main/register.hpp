#pragma once
// Attaches the handler of every command that is built, and gathers what start-up needs.
#include <memory>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "auth/saved_sign_in.hpp"
#include "main/platform.hpp"
#include "unfinished/note.hpp"
#include "windows/quit.hpp"

namespace vellora::program {

// What this user keeps in the application's folder with a token sealed by the chosen platform's
// protector: the saved sign-in and the note of a session still live. Made once for the program.
struct UserFiles {
  std::shared_ptr<auth::SignInFile> sign_in;
  std::shared_ptr<unfinished::LiveNote> live_note;
};
UserFiles user_files(const Platform& chosen);

// Every command, over the platform's implementations in `chosen` and this user's `files`, which
// must outlive the dispatcher.
void attach_all_commands(app::Dispatcher& dispatcher, const Platform& chosen,
                         const UserFiles& files);
app::StartUp start_up_hooks(const UserFiles& files);
// What the quit flow and the clean-up after a stream need, telling the service through `http`
// and forgetting the session in `note`.
windows::SessionEnd session_end_hooks(std::shared_ptr<platform::http::Transport> http,
                                      std::shared_ptr<unfinished::LiveNote> note);

}  // namespace vellora::program
