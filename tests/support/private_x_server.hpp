#pragma once
// A virtual X server of the test's own, so that tests that watch the whole screen are not
// disturbed by other tests drawing on the session's display at the same time. Sets DISPLAY for
// the process while it lives.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vellora::testing {

class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Gone with the test process, whatever way it ends, and silent on its streams.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      dup2(fds[1], 3);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-noreset",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      stop();
      return;
    }
    if (const char* old = std::getenv("DISPLAY")) {
      previous_ = old;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~PrivateXServer() {
    stop();
    if (previous_) {
      setenv("DISPLAY", previous_->c_str(), 1);
    }
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return pid_ > 0; }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::optional<std::string> previous_;
};

}  // namespace vellora::testing
