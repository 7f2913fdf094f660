/*
 * Answers requests through a shell command kept running as a child process. Each request is
 * written to its stdin as one line of JSON, and one line read from its stdout becomes the scripted
 * reply. The constructor sets up the pipes and starts the child, `answer` runs one exchange at a
 * time, and the destructor closes the pipes and waits for the child to end. A failed exchange
 * gives a 502 that says why.
 */
#include "fake_service/handler.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"

namespace vellora::fake {

namespace {

std::string base64(std::string_view bytes) {
  // The length counts a terminating zero: one input byte needs 5 characters here, and 4 remain
  // after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

std::string request_line(const Recorded& request) {
  json::Object headers;
  for (const auto& [name, value] : request.headers)
    headers.emplace_back(name, value);
  // A JSON string can't carry arbitrary bytes, so a body that isn't valid UTF-8 goes out as base64
  // under a key of its own.
  const bool text = unicode::is_valid_utf8(request.body);
  return json::write(json::Value::object(
      {{"method", request.method},
       {"target", request.target},
       {"headers", json::Value(headers)},
       {text ? "body" : "body_base64", text ? request.body : base64(request.body)}}));
}

Handler::Handler(const std::string& command) {
  int in[2];
  int out[2];
  // Close-on-exec leaves the child only the two ends duplicated below. If it inherited the write
  // end of its own stdin, it would never see end of file.
  if (pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("can't make a pipe for the handler");
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("can't make a pipe for the handler");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The service program blocks its stop signals and ignores SIGPIPE; the handler gets neither.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The mask and the default signals set above take effect only with these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  const int failed =
      posix_spawn(&pid_, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("can't start the handler: " + std::string(std::strerror(failed)));
  }
  // A handler that ended must not end this process when it is written to: the write fails
  // instead, and the request gets its 502.
  std::signal(SIGPIPE, SIG_IGN);
  to_ = fdopen(in[1], "w");
  from_ = fdopen(out[0], "r");
}

// Closing `to_` gives the handler end of file. The wait then lasts until it exits, so a handler
// that ignores that end blocks here.
Handler::~Handler() {
  std::fclose(to_);
  std::fclose(from_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

Scripted Handler::answer(const Recorded& request) {
  // Held over both the write and the read, so that concurrent requests can't receive each other's
  // answers.
  std::lock_guard lock(mutex_);
  const auto line = request_line(request) + "\n";
  std::string problem;
  // A stream on a pipe is fully buffered; without the flush the handler would wait for the line
  // while this side waits for its answer.
  const bool sent = std::fputs(line.c_str(), to_) >= 0 && std::fflush(to_) == 0;
  if (!sent) {
    problem = "it no longer reads";
  } else {
    char* text = nullptr;
    std::size_t size = 0;
    const auto read = getline(&text, &size, from_);
    const std::string reply = read > 0 ? std::string(text, static_cast<std::size_t>(read)) : "";
    // getline may allocate even when it fails, so the buffer is freed on either path.
    std::free(text);
    if (read <= 0) {
      problem = "it ended without answering";
    } else {
      try {
        return read_reply(json::parse(reply));
      } catch (const std::exception& e) {
        problem = "its answer does not read (" + error_text(e) + ")";
      }
    }
  }
  const auto what = "handler: no reply to " + request.method + " " + request.path + ": " + problem;
  std::cerr << "vellora-fake-service: " << what << std::endl;
  Scripted failed;
  failed.status = 502;
  failed.body = what;
  return failed;
}

}  // namespace vellora::fake
