#pragma once
// The signed-in person's profile and its photo: the handlers of `profile`, `save_profile`,
// `set_photo` and `remove_photo`.
#include "app/dispatch.hpp"
#include "auth/saved_sign_in.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace vellora::auth {

async::Task<json::Value> profile(app::Request request);
async::Task<json::Value> save_profile(app::Request request, const SignInFile& file);
async::Task<json::Value> set_photo(app::Request request);
async::Task<json::Value> remove_photo(app::Request request);

}  // namespace vellora::auth
