#include "app/app.hpp"

namespace vellora::app {

void setup(App& app, const StartUp& start_up) {
  AppState& state = app.state;
  if (auto side = state.environment.try_lock())
    **side = Target::production;

  std::optional<api::Signed> saved;
  if (start_up.load_sign_in)
    saved = start_up.load_sign_in();
  if (saved) {
    // A busy lock means a command is already changing the sign-in; what was loaded is dropped.
    if (auto account = state.account.try_lock())
      **account = std::move(saved);
  }

  if (start_up.end_unfinished_session)
    app.runtime.spawn(start_up.end_unfinished_session(app));
}

bool replace_device_choice(DeviceChoice& watched, std::optional<std::string> choice) {
  return watched.set(std::move(choice));
}

}  // namespace vellora::app
