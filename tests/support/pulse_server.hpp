#pragma once
// A private PulseAudio server for one test: started by the test itself (CI starts no services),
// with a null sink "speaker" as the default speaker, whose monitor the test records, and a pipe
// source "mic" as the default microphone, which the test feeds. The process's PULSE_SERVER points
// at it while it lives; it exits by itself when left idle.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pulse/simple.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vellora::testing {

class PulseServer {
 public:
  PulseServer() {
    // Its socket and state in a short folder of the owner's alone under the system's temporary
    // folder: a socket's path must fit the 107 bytes of a socket address.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlp-XXXXXX";
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("no folder for the sound server in " + pattern);
    dir_ = pattern;
    const std::string socket = dir_ + "/native";
    if (socket.size() > 107) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      throw std::runtime_error("the sound server's socket " + socket + " is " +
                               std::to_string(socket.size()) +
                               " bytes long, more than the 107 a Unix socket address holds");
    }
    std::vector<std::string> args{"pulseaudio",
                                  "--daemonize=no",
                                  "--system=false",
                                  "--exit-idle-time=60",
                                  "-n",
                                  "--use-pid-file=no",
                                  "--disable-shm=yes",
                                  "--log-target=file:" + dir_ + "/log",
                                  "-L",
                                  "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                  "-L",
                                  "module-null-sink sink_name=speaker rate=48000 channels=2",
                                  "-L",
                                  "module-pipe-source source_name=mic file=" + mic_path() +
                                      " format=float32le rate=48000 channels=1"};
    std::vector<std::string> env{"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                                 "PULSE_RUNTIME_PATH=" + dir_, "PULSE_STATE_PATH=" + dir_,
                                 "PATH=/usr/bin:/bin"};
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // A busy machine sometimes loses a start: a server that exits or takes no client in 20 s is
    // ended and started once more; the second failure says what its log said.
    std::string said;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      std::error_code ignored;
      std::filesystem::remove(socket, ignored);
      std::filesystem::remove(mic_path(), ignored);
      pid_ = spawn(args, env);
      if (started(socket))
        return;
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      said += "\n  try " + std::to_string(attempt) + ": " + log_tail();
    }
    unsetenv("PULSE_SERVER");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error("the sound server (pulseaudio) did not start:" + said);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer() {
    if (mic_fd_ >= 0)
      close(mic_fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("PULSE_SERVER");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string mic_path() const { return dir_ + "/mic.fifo"; }

  // Writes 48 kHz mono samples into the microphone (the pipe is not paced: the caller paces).
  // What the server does not take in time is dropped, as a microphone would.
  void speak(const std::vector<float>& samples) {
    if (mic_fd_ < 0)
      mic_fd_ = open(mic_path().c_str(), O_WRONLY | O_NONBLOCK);
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(float);
    while (left > 0) {
      const ssize_t n = write(mic_fd_, bytes, left);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && errno == EAGAIN)
        return;
      if (n <= 0)
        throw std::runtime_error("the microphone pipe closed: " + std::to_string(errno));
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Records `seconds` of what the speaker plays (48 kHz stereo), from its monitor.
  static std::vector<float> record_speaker(double seconds) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    int code = 0;
    pa_simple* s = pa_simple_new(nullptr, "test", PA_STREAM_RECORD, "speaker.monitor", "monitor",
                                 &spec, nullptr, nullptr, &code);
    if (!s)
      throw std::runtime_error("couldn't record the speaker");
    std::vector<float> out(static_cast<std::size_t>(seconds * 48000) * 2);
    pa_simple_read(s, out.data(), out.size() * sizeof(float), &code);
    pa_simple_free(s);
    return out;
  }

  static int run(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args, {});
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Ready once a client gets through; false as soon as the server exited, or after 20 s.
  bool started(const std::string& socket) const {
    for (int i = 0; i < 400; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_)
        return false;
      if (std::filesystem::exists(socket) && std::filesystem::exists(mic_path()) &&
          run({"pactl", "set-default-source", "mic"}) == 0 &&
          run({"pactl", "set-default-sink", "speaker"}) == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string log_tail() const {
    std::ifstream in(dir_ + "/log");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.empty())
      return "its log is empty";
    return all.size() > 1500 ? all.substr(all.size() - 1500) : all;
  }

  static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                    env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
      throw std::runtime_error("couldn't start " + args[0]);
    return pid;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int mic_fd_ = -1;
};

}  // namespace vellora::testing
