#include "auth/commands.hpp"

namespace vellora::auth {

void attach_commands(app::Dispatcher& dispatcher, const SignInFile& file) {
  attach_sign_in_commands(dispatcher, file);
  attach_email_commands(dispatcher, file);
  attach_profile_commands(dispatcher, file);
}

}  // namespace vellora::auth
