/*
 * Keeps one sign-in as JSON in a file, its token sealed for a purpose that names the service. save
 * seals and writes, and load must build the same purpose to open the token again. Both find the
 * file through path(), which asks the folder function anew at each call. load turns failures into
 * an empty result, while save and forget throw.
 */
#include "auth/saved_sign_in.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "api/records/account.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "platform/protect/stored_token.hpp"

namespace vellora::auth {

namespace {

// What a sign-in token is sealed for: the sign-in of one service.
std::string sign_in_purpose(std::string_view service) {
  // save and load both take their purpose from here, so new wording would no longer match tokens
  // sealed under the old one.
  return "sign-in token for " + std::string(service);
}

}  // namespace

std::string signed_file_text(const api::Account& account, std::string_view stored_token) {
  return json::write_pretty(api::Signed{account, std::string(stored_token)});
}

SignInFile::SignInFile(std::function<std::filesystem::path()> folder,
                       platform::protect::Protector& protector, std::string name)
    : folder_(std::move(folder)), protector_(protector), name_(std::move(name)) {}

std::filesystem::path SignInFile::path() const {
  std::filesystem::path folder;
  try {
    folder = folder_();
  } catch (const Error& e) {
    // Only a missing home folder leaves nowhere to look; anything else failed making it.
    const bool nowhere = e.links().size() == 1 && e.text() == "couldn't find the home folder";
    throw e.context(nowhere ? "no config directory" : "couldn't make the config directory");
  } catch (const std::exception& e) {
    throw with_context("couldn't make the config directory", e);
  }
  return folder / name_;
}

std::optional<api::Signed> SignInFile::load(std::string_view service) const {
  try {
    const auto text = files::read_file(path());
    if (!text || !unicode::is_valid_utf8(*text))
      return std::nullopt;
    api::Signed record = api::parse_signed(*text);
    const std::string purpose = sign_in_purpose(service);
    platform::protect::OpenedToken opened =
        platform::protect::open_stored_token(protector_, {purpose, false}, record.token);
    // Tokens kept before they named their service were the production service's.
    const bool production = service == app::production_origin();
    // Only the production service gets a second try, under the older purpose; for another service
    // the first result stands.
    if (!opened.token && production) {
      opened = platform::protect::open_stored_token(protector_, platform::protect::kSignInToken,
                                                    record.token);
    }
    // A token with a line break or NUL would shape every signed-in request; the file is kept
    // as it is.
    if (!opened.token || (!opened.was_sealed && !production) ||
        !api::is_usable_token(*opened.token))
      return std::nullopt;
    // Past the test above the token is open and usable, and one that was stored unsealed gets here
    // only for the production service. The plain token replaces the stored form in the record
    // handed out.
    record.token = std::move(*opened.token);
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void SignInFile::remove_leftovers() const {
  try {
    files::remove_leftover_temporaries(path());
  } catch (const std::exception&) {
    // No folder: nothing was left in it.
  }
}

void SignInFile::save(const api::Signed& record, std::string_view service) const {
  std::string text;
  try {
    const std::string purpose = sign_in_purpose(service);
    // The sealed token goes only into the text; the caller's record keeps its plain one.
    text = signed_file_text(
        record.account, platform::protect::store_token(protector_, {purpose, false}, record.token));
  } catch (const Error& e) {
    throw e.context("couldn't remember the sign-in");
  }
  // Called outside both try blocks, so a folder error keeps its own context and isn't reported as
  // a failure to remember the sign-in.
  const auto file = path();
  try {
    files::write_file_atomically(file, text);
  } catch (const Error& e) {
    throw e.context("couldn't remember the sign-in");
  }
}

void SignInFile::forget() const {
  const auto file = path();
  // ENOENT and ENOTDIR both mean there is no file at that path, so forgetting twice succeeds.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    // Copied first, because building the strings below may change errno.
    const int err = errno;
    throw Error(std::vector<std::string>{"couldn't forget the sign-in",
                                         std::generic_category().message(err)});
  }
}

std::shared_ptr<SignInFile> user_sign_in_file(
    std::shared_ptr<platform::protect::Protector> protector) {
  auto* file = new SignInFile(files::app_folder, *protector);
  // SignInFile holds only a reference to the protector, so the deleter captures the shared
  // pointer. The file is deleted while that capture still lives, which keeps the protector valid
  // to the end.
  return std::shared_ptr<SignInFile>(file, [protector](SignInFile* held) { delete held; });
}

}  // namespace vellora::auth
