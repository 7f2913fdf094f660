#pragma once
// A virtual X server of the test's own, so that tests that watch the whole screen are not
// disturbed by other tests drawing on the session's display at the same time. Sets DISPLAY for
// the process while it lives.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/types.h>
#include <cstdlib>
#include <optional>
#include <string>

namespace vellora::testing {

class PrivateXServer {
 public:
  // A busy machine sometimes loses a start: a server that exits without naming its display is
  // started once more. `failure()` says why when both tries failed; it is empty when Xvfb is not
  // installed at all (the tests that need one skip then).
  PrivateXServer() {
    for (int attempt = 1; attempt <= 2 && pid_ <= 0; ++attempt)
      start(attempt);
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
  const std::string& failure() const { return failure_; }

 private:
  void start(int attempt) {
    int fds[2];
    if (pipe(fds) != 0) {
      failure_ += "no pipe for the display number; ";
      return;
    }
    char log_name[] = "/tmp/vellora-xvfb-XXXXXX";
    const int log = mkstemp(log_name);
    pid_ = fork();
    if (pid_ == 0) {
      // Gone with the test process, whatever way it ends; what it prints goes to the log.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      dup2(fds[1], 3);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(log >= 0 ? log : null, 2);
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
    std::string printed;
    if (log >= 0) {
      char buffer[1024];
      ssize_t n = 0;
      lseek(log, 0, SEEK_SET);
      while ((n = read(log, buffer, sizeof buffer)) > 0 && printed.size() < 1500)
        printed.append(buffer, size_t(n));
      close(log);
      unlink(log_name);
    }
    if (number.empty()) {
      int status = 0;
      if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 127))
        failure_ += "Xvfb did not start (try " + std::to_string(attempt) +
                    "): " + (printed.empty() ? "it printed nothing" : printed) + "; ";
      return;
    }
    failure_.clear();
    if (const char* old = std::getenv("DISPLAY")) {
      previous_ = old;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string failure_;
  std::optional<std::string> previous_;
};

}  // namespace vellora::testing
