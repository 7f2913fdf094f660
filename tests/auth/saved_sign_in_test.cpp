#include "auth/saved_sign_in.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "base/json.hpp"
#include "fixture.hpp"
#include "platform/protect/stored_token.hpp"

namespace vellora::auth {
namespace {

using testing::fresh_folder;
using testing::private_folder;

class SavedSignInTest : public ::testing::Test {
 protected:
  ~SavedSignInTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder.parent_path().parent_path(), ignored);
  }
  std::string text() const {
    std::ifstream in(folder / "account.json", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void write(std::string_view bytes) const {
    private_folder(folder);
    std::ofstream(folder / "account.json", std::ios::binary) << bytes;
  }
  static std::string plain_file(std::string_view tail = "") {
    return std::string(
               R"({"account":{"id":"u1","email":"a@b.c","name":"A"},"token":"plain-tok"})") +
           std::string(tail);
  }

  std::filesystem::path folder = fresh_folder("config");
  platform::protect::FakeProtector protector;
  SignInFile file{[dir = folder] { return private_folder(dir); }, protector};
  const api::Signed record{{"u1", "zoë@example.com", "Zoë Ångström"}, "secret-token-123"};
};

TEST_F(SavedSignInTest, SavesSealedPrettyPrivateAndLoadsBack) {
  file.save(record);
  const std::string saved = text();
  EXPECT_EQ(saved.find("secret-token-123"), std::string::npos);
  const auto stored = api::parse_signed(saved).token;
  EXPECT_TRUE(stored.starts_with("vellora-sealed-v2:")) << stored;
  EXPECT_EQ(saved, signed_file_text(record.account, stored));
  EXPECT_EQ(saved,
            "{\n  \"account\": {\n    \"id\": \"u1\",\n    \"email\": \"zoë@example.com\",\n"
            "    \"name\": \"Zoë Ångström\"\n  },\n  \"token\": \"" +
                stored + "\"\n}");

  struct stat st {};
  ASSERT_EQ(::stat((folder / "account.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto loaded = file.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->account, record.account);
  EXPECT_EQ(loaded->token, "secret-token-123");
}

TEST(SignedFileText, KeepsTheStoredLayoutByteForByte) {
  // The file's layout as it has always been written, joined by hand: files already on disk
  // and files written now must be the same bytes.
  const auto first_layout = [](const api::Account& a, std::string_view token) {
    const auto quoted = [](std::string_view text) { return json::write(json::Value(text)); };
    return "{\n  \"account\": {\n    \"id\": " + quoted(a.id) +
           ",\n    \"email\": " + quoted(a.email) + ",\n    \"name\": " + quoted(a.name) +
           "\n  },\n  \"token\": " + quoted(token) + "\n}";
  };
  const struct {
    api::Account account;
    std::string token;
  } cases[] = {
      {{"u1", "a@b.c", "A"}, "vellora-sealed-v2:abc"},
      {{"", "", ""}, ""},
      {{"q\"uote\\", "tab\there\nline", "ctl\x01\x1f\x7f /"}, "t"},
      {{"u2", "zo\xC3\xAB@example.com", "line\xE2\x80\xA8sep \xF0\x9F\x98\x80"}, "tok"},
  };
  for (const auto& c : cases) {
    const std::string text = signed_file_text(c.account, c.token);
    EXPECT_EQ(text, first_layout(c.account, c.token)) << c.account.name;
    const auto read = api::parse_signed(text);
    EXPECT_EQ(read.account, c.account);
    EXPECT_EQ(read.token, c.token);
  }
}

TEST_F(SavedSignInTest, ShorterRecordLeavesNoTraceOfTheLonger) {
  file.save({{"u1", "long-address@example.com", std::string(300, 'x')}, "t"});
  file.save({{"u2", "s@e.c", ""}, "t2"});
  const std::string saved = text();
  EXPECT_EQ(saved, signed_file_text({"u2", "s@e.c", ""}, api::parse_signed(saved).token));
  EXPECT_EQ(file.load()->account.id, "u2");
}

TEST_F(SavedSignInTest, PlainTokenLoadsAndTheNextSaveSealsIt) {
  write(plain_file());
  auto loaded = file.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token, "plain-tok");
  file.save(*loaded);
  EXPECT_EQ(text().find("plain-tok"), std::string::npos);
  EXPECT_EQ(file.load()->token, "plain-tok");
}

// A sign-in comes back only for the service that issued it: started against another service
// (an override, or one that was ignored and fell back), nobody is signed in, and the file stays
// for the service it belongs to.
TEST_F(SavedSignInTest, ASignInComesBackOnlyForTheServiceThatIssuedIt) {
  const std::string sample = "http://127.0.0.1:8787";
  file.save(record, sample);
  const std::string before = text();
  EXPECT_FALSE(file.load());  // the production service
  EXPECT_FALSE(file.load("http://127.0.0.1:9999"));
  EXPECT_EQ(text(), before);
  ASSERT_TRUE(file.load(sample));
  EXPECT_EQ(file.load(sample)->token, "secret-token-123");

  // Tokens kept before they named their service, sealed or plain, were the production
  // service's, and go nowhere else.
  const std::string legacy = platform::protect::store_token(
      protector, platform::protect::kSignInToken, "old-production-token");
  write(signed_file_text(record.account, legacy));
  EXPECT_EQ(file.load()->token, "old-production-token");
  EXPECT_FALSE(file.load(sample));
  write(plain_file());
  EXPECT_TRUE(file.load());
  EXPECT_FALSE(file.load(sample));
}

TEST_F(SavedSignInTest, SealedTokenThatWontOpenLoadsNothingAndKeepsTheFile) {
  file.save(record);
  const std::string before = text();

  protector.set_reachable(false);
  EXPECT_FALSE(file.load());
  protector.set_reachable(true);
  EXPECT_TRUE(file.load()) << "the sign-in comes back with the keyring";

  protector.lose_key();
  EXPECT_FALSE(file.load());
  EXPECT_EQ(text(), before);

  // A damaged sealed value is no plain token either.
  write(R"({"account":{"id":"u1","email":"a@b.c","name":"A"},"token":"vellora-sealed-v2:!!"})");
  EXPECT_FALSE(file.load());
}

TEST_F(SavedSignInTest, FilesThatDontReadLoadNothing) {
  EXPECT_FALSE(file.load());
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "loading makes the folder";

  write(plain_file("\n\n \t\r\n"));
  EXPECT_TRUE(file.load());
  for (const std::string& bad :
       {plain_file("x"), std::string(), std::string("\xEF\xBB\xBF") + plain_file(),
        std::string(R"({"account":{"id":"u1","email":"\xff","name":"A"},"token":"t"})"),
        std::string(R"({"account":{"id":"u1","email":"a@b.c"},"token":"t"})"),
        std::string(R"({"account":{"id":"u1","email":"a@b.c","name":"A"}})"),
        plain_file().substr(0, 30),
        // A token that would split every signed-in request.
        std::string(R"({"account":{"id":"u1","email":"a@b.c","name":"A"},"token":"t\r\nX: 1"})"),
        std::string(R"({"account":{"id":"u1","email":"a@b.c","name":"A"},"token":"t\u0000"})")}) {
    write(bad);
    EXPECT_FALSE(file.load()) << bad;
    EXPECT_EQ(text(), bad) << "the file is kept";
  }
  // Sealed, the same.
  file.save(api::Signed{record.account, "t\nX: 1"});
  EXPECT_FALSE(file.load());
}

TEST_F(SavedSignInTest, LeftoversOfCutWritesAreRemovedAndNothingElse) {
  file.save(record);
  const auto here = file.path().parent_path();
  const std::vector<std::string> left = {".account.json.aB3xYz", ".account.json.000000"};
  const std::vector<std::string> kept = {".account.json.short", ".account.json.toolong7",
                                         ".live.json.aB3xYz", "account.json.aB3xYz"};
  for (const auto& name : left)
    std::ofstream(here / name) << "{\"account\":";
  for (const auto& name : kept)
    std::ofstream(here / name) << "other";
  std::filesystem::create_directory(here / ".account.json.folder");
  file.remove_leftovers();
  for (const auto& name : left)
    EXPECT_FALSE(std::filesystem::exists(here / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(std::filesystem::exists(here / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(here / ".account.json.folder"));
  EXPECT_EQ(file.load()->token, record.token);
}

TEST_F(SavedSignInTest, SaveFailsWithoutKeyringAndKeepsTheOldFile) {
  file.save(record);
  const std::string before = text();
  protector.set_reachable(false);
  try {
    file.save({{"u2", "x@y.z", ""}, "other"});
    FAIL() << "saved without a keyring";
  } catch (const Error& e) {
    EXPECT_EQ(e.links().front(), "couldn't remember the sign-in");
    EXPECT_EQ(e.text().find("other"), std::string::npos);
  }
  EXPECT_EQ(text(), before);
}

TEST_F(SavedSignInTest, ForgetDeletesAndAMissingFileCountsAsDeleted) {
  EXPECT_NO_THROW(file.forget());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  file.save(record);
  file.forget();
  EXPECT_FALSE(std::filesystem::exists(folder / "account.json"));
  EXPECT_FALSE(file.load());
}

TEST_F(SavedSignInTest, FolderErrorsNameTheirContext) {
  SignInFile no_home(
      []() -> std::filesystem::path { throw Error("couldn't find the home folder"); }, protector);
  SignInFile no_folder(
      []() -> std::filesystem::path {
        throw Error(std::vector<std::string>{"couldn't create the folder /x", "Permission denied"});
      },
      protector);
  EXPECT_FALSE(no_home.load());
  try {
    no_home.forget();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "no config directory: couldn't find the home folder");
  }
  try {
    no_folder.save(record);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(
        e.text(),
        "couldn't make the config directory: couldn't create the folder /x: Permission denied");
  }
}

TEST_F(SavedSignInTest, ForgetThatFailsSaysSo) {
  private_folder(folder);
  std::filesystem::create_directory(folder / "account.json");
  std::ofstream(folder / "account.json" / "keep") << "x";
  try {
    file.forget();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.links().front(), "couldn't forget the sign-in");
  }
}

}  // namespace
}  // namespace vellora::auth
