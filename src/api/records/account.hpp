#pragma once
// The records of signing in and of the account: what the sign-in service answers, what the
// client keeps for the signed-in person, the service's small error bodies, the profile and the
// crash-recovery note of a live session.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vellora::api {

// Whether `token` may be sent as a credential: a line break or NUL would end its header line
// early and let the rest shape the request. A token without is refused where it enters.
bool is_usable_token(std::string_view token);

// The person as the sign-in service describes them.
struct User {
  std::string id;
  std::string email;
  std::optional<std::string> name;

  static User read_json(const json::Value& value);
  friend bool operator==(const User&, const User&) = default;
};

// The signed-in person as the client keeps and reports them: `name` always present.
struct Account {
  std::string id;
  std::string email;
  std::string name;

  // The user's name, or the empty text when they have none.
  static Account from_user(const User& user);
  static Account read_json(const json::Value& value);
  json::Value to_json() const;
  friend bool operator==(const Account&, const Account&) = default;
};

// Answer of the sign-in call.
struct SignIn {
  std::string token;
  User user;

  static SignIn read_json(const json::Value& value);
};

// Answer of the session lookup.
struct CurrentSession {
  User user;

  static CurrentSession read_json(const json::Value& value);
};

// The saved sign-in.
struct Signed {
  Account account;
  std::string token;

  static Signed read_json(const json::Value& value);
  json::Value to_json() const;
};

// Error body of the sign-in service's replies.
struct SignInFailure {
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> error;

  static SignInFailure read_json(const json::Value& value);
};

// Error body of the account, profile, schedule and session-start replies.
struct Refusal {
  std::optional<std::string> error;

  static Refusal read_json(const json::Value& value);
};

// Error body of the file calls of a live session.
struct FileFailure {
  std::optional<std::string> error;

  static FileFailure read_json(const json::Value& value);
};

// Answer of the calls that e-mail a one-time code.
struct Sent {
  std::optional<std::string> dev_code;

  static Sent read_json(const json::Value& value);
};

struct Profile {
  std::string name;
  std::optional<std::string> headline;
  // The address of the photo as the service gives it.
  std::optional<std::string> photo;

  static Profile read_json(const json::Value& value);
  json::Value to_json() const;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// The crash-recovery note of a live session.
struct Unfinished {
  std::string id;
  std::string host_token;
  std::string base;

  static Unfinished read_json(const json::Value& value);
  json::Value to_json() const;
};

// Whole bodies (or files) read as one record; json::Error on refusal.
User parse_user(std::string_view body);
Account parse_account(std::string_view body);
SignIn parse_sign_in(std::string_view body);
// `null` means the service knows no session.
std::optional<CurrentSession> parse_current_session(std::string_view body);
Signed parse_signed(std::string_view body);
SignInFailure parse_sign_in_failure(std::string_view body);
Refusal parse_refusal(std::string_view body);
FileFailure parse_file_failure(std::string_view body);
Sent parse_sent(std::string_view body);
Profile parse_profile(std::string_view body);
Unfinished parse_unfinished(std::string_view body);

// Compact JSON for the interface (and the files), keys in declared order.
std::string send_account(const Account& account);
std::string send_profile(const Profile& profile);

}  // namespace vellora::api
