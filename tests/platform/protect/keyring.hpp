#pragma once
// A private Secret Service for tests: the test kit's keyring (scripts/lib/keyring.sh) on the
// session bus that the test runs under, its keyrings in a private folder. It tries the daemon
// three times, and says what the daemon printed when none came up.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace vellora::testing {

class Keyring {
 public:
  // Empty when the keyring cannot be started; `problem()` says why, and `installed()` whether
  // the daemon is there at all (tests skip without it, and fail when it would not start).
  static std::optional<Keyring> start(const std::filesystem::path& home) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      return fail("no session bus (run under dbus-run-session)");
    if (!installed())
      return fail("gnome-keyring-daemon is not installed");
    // `home` is the caller's (a short one: the daemon's socket goes in home/run); only what is
    // in it is made anew.
    std::filesystem::remove_all(home / "data");
    std::filesystem::remove_all(home / "run");
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);

    const auto said = home / "keyring-start.txt";
    const std::string command = "'" KEYRING_SCRIPT "' 2>'" + said.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr)
      return fail("couldn't run " KEYRING_SCRIPT);
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    const int status = ::pclose(out);
    Keyring keyring;
    keyring.pid_ = read ? std::atoi(line) : 0;
    if (status != 0 || keyring.pid_ <= 0) {
      keyring.pid_ = 0;
      std::ifstream in(said);
      return fail(
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    return keyring;
  }

  static bool installed() {
    return std::system("command -v gnome-keyring-daemon >/dev/null 2>&1") == 0;
  }
  static const std::string& problem() { return problem_text(); }

  Keyring(Keyring&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
  Keyring& operator=(Keyring&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  // The daemon is not this process's child (the script started it): it is ended by its id.
  ~Keyring() {
    if (pid_ > 0)
      ::kill(pid_, SIGTERM);
  }

 private:
  Keyring() = default;

  static std::string& problem_text() {
    static std::string text;
    return text;
  }
  static std::optional<Keyring> fail(std::string why) {
    problem_text() = std::move(why);
    return std::nullopt;
  }
  pid_t pid_ = 0;
};

}  // namespace vellora::testing
