#pragma once
// The saved sign-in: the signed-in account and its session token, kept across restarts in
// "account.json" in the application's folder. The token is stored sealed for the current user
// and for the service that issued it (its base address): a sign-in comes back only for that
// service, so a token is never sent to another one. The record in memory always holds the plain
// token.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/records/account.hpp"
#include "app/environment.hpp"
#include "platform/protect/protector.hpp"

namespace vellora::auth {

inline constexpr std::string_view kSignInFile = "account.json";

// The file's operations. Nothing here locks: callers hold the `environment` lock across a save
// or a deletion.
class SignInFile {
 public:
  // `folder` gives the application's folder, creating it (0700) when missing; it throws
  // vellora::Error when it cannot. `protector` must outlive this.
  SignInFile(std::function<std::filesystem::path()> folder, platform::protect::Protector& protector,
             std::string name = std::string(kSignInFile));

  // The file's full path; the folder exists when this returns. Errors: "couldn't make the config
  // directory" (or "no config directory" when there is no home folder) followed by the cause.
  std::filesystem::path path() const;

  // The saved record, or nothing when there is no readable one: a missing, unreadable, partly
  // written or malformed file, or a sealed token that cannot be opened (the file is kept, so the
  // sign-in comes back once the keyring is reachable again), or one that a service other than
  // `service` issued (the file is kept, for that service). A token sealed, or written plain,
  // before tokens named their service is the production service's. Never throws, logs nothing.
  std::optional<api::Signed> load(std::string_view service = app::production_origin()) const;

  // Removes what writes cut short by an earlier run's end left beside the file. At start only.
  void remove_leftovers() const;

  // Replaces the file with `record`, its token sealed for `service`, the service that issued it,
  // atomically (0600). Errors carry the context "couldn't remember the sign-in", or the path's
  // own.
  void save(const api::Signed& record, std::string_view service = app::production_origin()) const;

  // Deletes the file; a missing file counts as deleted. Errors carry "couldn't forget the
  // sign-in", or the path's own.
  void forget() const;

 private:
  std::function<std::filesystem::path()> folder_;
  platform::protect::Protector& protector_;
  std::string name_;
};

// The file of this user: in the application's folder, the token sealed with `protector`, which
// the file keeps while it is held.
std::shared_ptr<SignInFile> user_sign_in_file(
    std::shared_ptr<platform::protect::Protector> protector);

// The file's text: pretty JSON, two-space indents, members in the record's order, no newline
// after the closing brace; non-ASCII written as UTF-8.
std::string signed_file_text(const api::Account& account, std::string_view stored_token);

}  // namespace vellora::auth
