#pragma once
// Runs the account commands through the dispatcher against the fake service, with the saved
// sign-in in a private folder sealed by the in-memory protector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/environment.hpp"
#include "auth/commands.hpp"
#include "auth/saved_sign_in.hpp"
#include "base/async.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "fake_service/fake_service.hpp"
#include "platform/protect/fake.hpp"
#include "support/commands.hpp"
#include "support/curl_transport.hpp"

namespace vellora::auth::testing {

using vellora::testing::Answer;
using vellora::testing::NoEvents;

// A folder of this test in this process (runs of the suite may overlap), emptied first.
inline std::filesystem::path fresh_folder(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                              ("vellora-auth-" + std::to_string(::getpid())) /
                              (std::string(info->test_suite_name()) + "." + info->name()) / name;
  // The whole per-test folder goes, with whatever a test put beside `dir`.
  std::filesystem::remove_all(dir.parent_path());
  return dir;
}

// `dir` made as the application's folder is: 0700, parents as needed.
inline std::filesystem::path private_folder(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  return dir;
}

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    setenv("VELLORA_API_URL", service.base().c_str(), 1);
    auth::attach_commands(dispatcher, file);
  }
  ~CommandTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder.parent_path().parent_path(), ignored);
  }

  // Invokes and waits for the one answer.
  Answer call(std::string name,
              std::variant<std::string, std::vector<uint8_t>> payload = std::string("{}")) {
    return vellora::testing::call(dispatcher, std::move(name), std::move(payload));
  }
  // Starts a call and answers its future.
  std::future<Answer> start(std::string name, std::string payload) {
    return vellora::testing::start(dispatcher, std::move(name), std::move(payload));
  }

  std::filesystem::path account_file() const { return folder / "account.json"; }

  // Signs in directly: memory and file, as the service in use issued it.
  void signed_in(const api::Signed& record) {
    file.save(record, app::api_base(app::Target::production));
    **state.account.try_lock() = record;
  }
  std::optional<api::Signed> in_memory() { return **state.account.try_lock(); }

  static std::string error(std::string_view text) { return json::write(json::Value(text)); }

  const api::Signed ada{{"u1", "Ada@Example.com", "Ada"}, "tok-ada"};

  fake::FakeService service;
  std::filesystem::path folder = fresh_folder("config");
  platform::protect::FakeProtector protector;
  SignInFile file{[dir = folder] { return private_folder(dir); }, protector};
  app::AppState state;
  NoEvents events;
  async::Runtime runtime{2};
  app::App app{state, runtime, events, vellora::testing::curl_transport()};
  app::Dispatcher dispatcher{app};
};

}  // namespace vellora::auth::testing
