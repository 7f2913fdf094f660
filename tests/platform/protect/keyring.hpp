#pragma once
// A private Secret Service for tests: gnome-keyring-daemon started with an empty password on the
// session bus that the test runs under, its keyrings in a private folder. Tests skip with a
// message when the daemon is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vellora::testing {

class Keyring {
 public:
  // Empty when the keyring cannot be started; `problem()` says why.
  static std::optional<Keyring> start(const std::filesystem::path& home) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      return fail("no session bus (run under dbus-run-session)");
    if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1") != 0)
      return fail("gnome-keyring-daemon is not installed");
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    // An empty line is the empty password: it makes the "login" keyring, unlocked, and names it
    // the default (without it, storing a key waits for a prompt nobody answers).
    FILE* out = ::popen(
        "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null", "r");
    if (out == nullptr)
      return fail("couldn't run gnome-keyring-daemon");
    std::string printed;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out) != nullptr)
      printed += buf;
    if (::pclose(out) != 0)
      return fail("gnome-keyring-daemon failed to start");
    // The daemon ends with the session bus; it names its process only in some versions.
    Keyring keyring;
    const auto at = printed.find("GNOME_KEYRING_PID=");
    if (at != std::string::npos)
      keyring.pid_ = std::atoi(printed.c_str() + at + 18);
    return keyring;
  }

  static const std::string& problem() { return problem_text(); }

  Keyring(Keyring&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
  Keyring& operator=(Keyring&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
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
  int pid_ = 0;
};

}  // namespace vellora::testing
