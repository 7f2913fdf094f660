/*
 * Converts the sign-in, account, profile and recovery records between JSON text and structs.
 * Incoming text passes from a parse function through json::read to the record's read_json, which
 * pulls each key through one RecordReader and closes with finish(). The reads sit inside braces,
 * which C++ evaluates left to right, so their order is both the member order and the order the
 * reader sees. Outgoing records take the reverse path, from to_json to json::write. The token
 * check stands apart from this and works on plain text.
 */
#include "api/records/account.hpp"

#include "base/json_record.hpp"

namespace vellora::api {

using json::RecordReader;

User User::read_json(const json::Value& value) {
  RecordReader r(value, "struct User", 3);
  // As in Sent, `true` lets the array form stop before this last key, so an array of just id and
  // email is still a user without a name.
  User out{r.required<std::string>("id"), r.required<std::string>("email"),
           r.optional<std::string>("name", true)};
  r.finish();
  return out;
}

// Flattens the optional name, so a user without a name and one whose name is empty give equal
// accounts.
Account Account::from_user(const User& user) {
  return {user.id, user.email, user.name.value_or("")};
}

Account Account::read_json(const json::Value& value) {
  RecordReader r(value, "struct Account", 3);
  // Unlike in User, `name` is required: from_user has already replaced a missing one with empty
  // text, so an account written by to_json carries the key.
  Account out{r.required<std::string>("id"), r.required<std::string>("email"),
              r.required<std::string>("name")};
  r.finish();
  return out;
}

json::Value Account::to_json() const {
  return json::Value::object({{"id", id}, {"email", email}, {"name", name}});
}

bool is_usable_token(std::string_view token) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it and look for CR and LF alone. A token of "ab", NUL, "c" is found at
  // position 2 and gives false. An empty token gives true, so emptiness is the caller's to check.
  return token.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

SignIn SignIn::read_json(const json::Value& value) {
  RecordReader r(value, "struct SignIn", 2);
  SignIn out{r.required<std::string>("token"), r.required<User>("user")};
  r.finish();
  return out;
}

CurrentSession CurrentSession::read_json(const json::Value& value) {
  RecordReader r(value, "struct CurrentSession", 1);
  CurrentSession out{r.required<User>("user")};
  r.finish();
  return out;
}

Signed Signed::read_json(const json::Value& value) {
  RecordReader r(value, "struct Signed", 2);
  Signed out{r.required<Account>("account"), r.required<std::string>("token")};
  r.finish();
  return out;
}

json::Value Signed::to_json() const {
  return json::Value::object({{"account", account}, {"token", token}});
}

SignInFailure SignInFailure::read_json(const json::Value& value) {
  RecordReader r(value, "struct Failure", 3);
  // No key is required, so `{}` reads as a failure with three empty members; callers must be ready
  // for a reply that explains nothing.
  SignInFailure out{r.optional<std::string>("code"), r.optional<std::string>("message"),
                    r.optional<std::string>("error")};
  r.finish();
  return out;
}

Refusal Refusal::read_json(const json::Value& value) {
  RecordReader r(value, "struct Refusal", 1);
  Refusal out{r.optional<std::string>("error")};
  r.finish();
  return out;
}

FileFailure FileFailure::read_json(const json::Value& value) {
  RecordReader r(value, "struct Failure", 1);
  FileFailure out{r.optional<std::string>("error")};
  r.finish();
  return out;
}

Sent Sent::read_json(const json::Value& value) {
  // The array form never falls short: an empty array is a reply without code.
  RecordReader r(value, "struct Sent", 1);
  Sent out{r.optional<std::string>("dev_code", true)};
  r.finish();
  return out;
}

Profile Profile::read_json(const json::Value& value) {
  RecordReader r(value, "struct Profile", 3);
  Profile out{r.required<std::string>("name"), r.optional<std::string>("headline"),
              r.optional<std::string>("photo")};
  r.finish();
  return out;
}

json::Value Profile::to_json() const {
  return json::Value::object({{"name", name}, {"headline", headline}, {"photo", photo}});
}

Unfinished Unfinished::read_json(const json::Value& value) {
  RecordReader r(value, "struct Unfinished", 3);
  // All three keys are required, so a note that lacks one is refused instead of coming back half
  // filled. Keep the keys in step with to_json, which writes the note this reads.
  Unfinished out{r.required<std::string>("id"), r.required<std::string>("host_token"),
                 r.required<std::string>("base")};
  r.finish();
  return out;
}

json::Value Unfinished::to_json() const {
  return json::Value::object({{"id", id}, {"host_token", host_token}, {"base", base}});
}

User parse_user(std::string_view body) {
  return json::read<User>(body);
}
Account parse_account(std::string_view body) {
  return json::read<Account>(body);
}
SignIn parse_sign_in(std::string_view body) {
  return json::read<SignIn>(body);
}
std::optional<CurrentSession> parse_current_session(std::string_view body) {
  // The optional type separates two outcomes: `null` returns an empty optional, while a malformed
  // body still throws.
  return json::read<std::optional<CurrentSession>>(body);
}
Signed parse_signed(std::string_view body) {
  return json::read<Signed>(body);
}
SignInFailure parse_sign_in_failure(std::string_view body) {
  return json::read<SignInFailure>(body);
}
Refusal parse_refusal(std::string_view body) {
  return json::read<Refusal>(body);
}
FileFailure parse_file_failure(std::string_view body) {
  return json::read<FileFailure>(body);
}
Sent parse_sent(std::string_view body) {
  return json::read<Sent>(body);
}
Profile parse_profile(std::string_view body) {
  return json::read<Profile>(body);
}
Unfinished parse_unfinished(std::string_view body) {
  return json::read<Unfinished>(body);
}

std::string send_account(const Account& account) {
  return json::write(account.to_json());
}
std::string send_profile(const Profile& profile) {
  return json::write(profile.to_json());
}

}  // namespace vellora::api
