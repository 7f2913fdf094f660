#pragma once
// A private Secret Service for tests: gnome-keyring-daemon, started in the foreground with an
// empty password on the session bus that the test runs under, its keyrings in a private folder.
// Tests skip with a message when the daemon is not installed.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

extern char** environ;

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

    int password[2];
    if (::pipe(password) != 0)
      return fail("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, password[0], 0);
    posix_spawn_file_actions_addclose(&actions, password[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                    const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"),
                    nullptr};
    Keyring keyring;
    const int rc = posix_spawnp(&keyring.pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(password[0]);
    // An empty line is the empty password: the daemon makes an unlocked "login" keyring and
    // names it the default (without one, storing a key waits for a prompt nobody answers).
    [[maybe_unused]] const auto written = ::write(password[1], "\n", 1);
    ::close(password[1]);
    if (rc != 0) {
      keyring.pid_ = 0;
      return fail("couldn't start gnome-keyring-daemon");
    }
    // Until the daemon holds its bus name, a call would have the bus start another one.
    for (int i = 0; i < 200; ++i) {
      if (has_default_collection())
        return keyring;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("gnome-keyring-daemon did not come up on the bus");
  }

  static const std::string& problem() { return problem_text(); }

  Keyring(Keyring&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
  Keyring& operator=(Keyring&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~Keyring() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  Keyring() = default;

  static bool call(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                   const char* method, GVariant* args, const char* out_type, GVariant** out) {
    GError* error = nullptr;
    *out =
        g_dbus_connection_call_sync(bus, name, path, iface, method, args, G_VARIANT_TYPE(out_type),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (error != nullptr)
      g_error_free(error);
    return *out != nullptr;
  }

  // The secrets name is owned and its "default" alias names a collection.
  static bool has_default_collection() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      g_error_free(error);
      return false;
    }
    bool ready = false;
    GVariant* owned = nullptr;
    if (call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)", &owned)) {
      gboolean has = FALSE;
      g_variant_get(owned, "(b)", &has);
      g_variant_unref(owned);
      GVariant* alias = nullptr;
      if (has && call(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                      "org.freedesktop.Secret.Service", "ReadAlias",
                      g_variant_new("(s)", "default"), "(o)", &alias)) {
        const gchar* path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        ready = std::string(path) != "/";
        g_variant_unref(alias);
      }
    }
    g_object_unref(bus);
    return ready;
  }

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
