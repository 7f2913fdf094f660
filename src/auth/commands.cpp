/*
 * Binds the account command names to the functions that carry them out. Each lambda moves its
 * Request into the function and hands back the resulting task for the dispatcher to await. A name
 * must also stand in the command table as a runtime command, or attach throws std::logic_error.
 */
#include "auth/commands.hpp"

#include "auth/email_commands.hpp"
#include "auth/profile_commands.hpp"
#include "auth/sign_in_commands.hpp"

namespace vellora::auth {

void attach_commands(app::Dispatcher& dispatcher, const SignInFile& file) {
  using app::Request;
  // The lambdas capture this pointer by value; the SignInFile itself is not copied.
  const SignInFile* f = &file;

  dispatcher.attach("send_code", [](Request request) { return send_code(std::move(request)); });
  dispatcher.attach("sign_in", [f](Request request) { return sign_in(std::move(request), *f); });
  dispatcher.attach("sign_out", [f](Request request) { return sign_out(std::move(request), *f); });
  dispatcher.attach("account",
                    [f](Request request) { return check_account(std::move(request), *f); });

  dispatcher.attach("confirm_current_email",
                    [](Request request) { return confirm_current_email(std::move(request)); });
  dispatcher.attach("request_email_change",
                    [](Request request) { return request_email_change(std::move(request)); });
  // The lambda is not a coroutine, so the task never reads the captured `f` later: change_email
  // holds its own Request and a direct reference to the file.
  dispatcher.attach("change_email",
                    [f](Request request) { return change_email(std::move(request), *f); });

  dispatcher.attach("profile", [](Request request) { return profile(std::move(request)); });
  dispatcher.attach("save_profile",
                    [f](Request request) { return save_profile(std::move(request), *f); });
  dispatcher.attach("set_photo", [](Request request) { return set_photo(std::move(request)); });
  dispatcher.attach("remove_photo",
                    [](Request request) { return remove_photo(std::move(request)); });
}

}  // namespace vellora::auth
