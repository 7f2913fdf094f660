#pragma once
// The account commands of the interface: signing in by e-mail code, the sign-in check, signing
// out, the e-mail change and the profile with its photo.
#include "app/dispatch.hpp"
#include "auth/saved_sign_in.hpp"

namespace vellora::auth {

// Attaches every account command; `file` must outlive the dispatcher's tasks.
void attach_commands(app::Dispatcher& dispatcher, const SignInFile& file);

}  // namespace vellora::auth
