// The fake service as a program, for end-to-end runs:
//
//   vellora-fake-service [--port N] [--script FILE] [--record FILE] [--handler COMMAND]
//
// Listens on 127.0.0.1 (port 8787 unless given; 0 picks a free one), prints
// "listening on http://127.0.0.1:N" once ready, and runs until SIGINT or SIGTERM.
//
// The script is a JSON array of replies:
//   {"method": "GET", "path": "/api/account/profile",   required
//    "status": 200,                                     default 200
//    "body": <any JSON value>,                          written compactly, as application/json
//    "text": "raw body",                                instead of "body"
//    "headers": {"name": "value"},
//    "delay_ms": 0, "never_answer": false, "hang_up": false, "cut_body": false,
//    "once": false}                                     true: used once, before standing replies
// and at most one room entry, the messages the session room's WebSocket sends after the host's
// hello (any /api/sessions/{id}/room; a hello without this token is closed with 4001):
//   {"room": [<message>, ...], "token": "host token"}
//
// SIGHUP reads the script again: its standing replies replace those of the same method and path,
// its one-shot replies join the queue. A run can so change what the service answers midway.
//
// With --record, every request is appended to FILE as one JSON line:
//   {"method": ..., "target": ..., "headers": {...}, "body": "..."}
// A body that is not UTF-8 text (a picture, say) comes as "body_base64" instead of "body".
//
// With --handler, COMMAND (run by /bin/sh, once, for the whole run) answers every request that
// nothing in the script answers: it reads each such request on its standard input as one line of
// the --record format and writes the reply as one line, a JSON object with the reply keys of a
// script entry ("status", "body" or "text", "headers", ...); {} is an empty 200. A handler keeps
// what it likes between requests, so a run can answer as a service with state would (a saved
// profile read back). A handler that ends or answers something else is reported on standard
// error and its requests get 502.
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "fake_service/fake_service.hpp"

namespace {

using vellora::fake::FakeService;
namespace json = vellora::json;

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "vellora-fake-service: " << problem << "\n"
            << "usage: vellora-fake-service [--port N] [--script FILE] [--record FILE] "
               "[--handler COMMAND]\n";
  std::exit(2);
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    usage("can't read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One request as a JSON line: what --record writes and what a handler reads.
std::string request_line(const vellora::fake::Recorded& request) {
  json::Object headers;
  for (const auto& [name, value] : request.headers)
    headers.emplace_back(name, value);
  const bool text = vellora::unicode::is_valid_utf8(request.body);
  return json::write(json::Value::object(
      {{"method", request.method},
       {"target", request.target},
       {"headers", json::Value(headers)},
       {text ? "body" : "body_base64", text ? request.body : base64(request.body)}}));
}

// The --handler program: started once, one request line in, one reply line out.
class Handler {
 public:
  explicit Handler(const std::string& command) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      usage("can't make pipes for the handler");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The service blocks its stop signals and ignores SIGPIPE; the handler gets neither.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    const int failed = posix_spawn(&pid_, "/bin/sh", &actions, &attributes,
                                   const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (failed != 0)
      usage("can't start the handler: " + std::string(std::strerror(failed)));
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }

  ~Handler() {
    // End of input tells the handler to finish.
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  vellora::fake::Scripted answer(const vellora::fake::Recorded& request) {
    std::lock_guard lock(mutex_);
    const auto line = request_line(request) + "\n";
    std::string problem;
    if (std::fputs(line.c_str(), to_) < 0 || std::fflush(to_) != 0) {
      problem = "it no longer reads";
    } else {
      char* text = nullptr;
      std::size_t size = 0;
      const auto read = getline(&text, &size, from_);
      std::string reply = read > 0 ? std::string(text, static_cast<std::size_t>(read)) : "";
      std::free(text);
      if (read <= 0) {
        problem = "it ended without answering";
      } else {
        try {
          return vellora::fake::read_reply(json::parse(reply));
        } catch (const std::exception& e) {
          problem = "its answer does not read (" + vellora::error_text(e) + ")";
        }
      }
    }
    const auto what =
        "handler: no reply to " + request.method + " " + request.path + ": " + problem;
    std::cerr << "vellora-fake-service: " << what << std::endl;
    vellora::fake::Scripted failed;
    failed.status = 502;
    failed.body = what;
    return failed;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 8787;
  std::string script;
  std::string record;
  std::string handler_command;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc)
      usage("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port > 65535)
        usage("bad port " + value);
    } else if (arg == "--script") {
      script = value;
    } else if (arg == "--record") {
      record = value;
    } else if (arg == "--handler") {
      handler_command = value;
    } else {
      usage("unknown option " + std::string(arg));
    }
  }

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A handler that ended is reported on its requests; writing to it must not end the service.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    // Before the service, so that it outlives the service's thread, which asks it.
    std::optional<Handler> handler;
    FakeService service(static_cast<std::uint16_t>(port));
    if (!script.empty())
      vellora::fake::apply_script(service, read_file(script));
    std::ofstream log;
    std::mutex log_mutex;
    if (!record.empty()) {
      log.open(record, std::ios::app);
      if (!log)
        usage("can't write " + record);
      service.on_request([&](const vellora::fake::Recorded& request) {
        const auto line = request_line(request);
        std::lock_guard lock(log_mutex);
        log << line << '\n' << std::flush;
      });
    }
    if (!handler_command.empty()) {
      handler.emplace(handler_command);
      service.otherwise([&handler](const vellora::fake::Recorded& request) {
        return std::optional(handler->answer(request));
      });
    }
    std::cout << "listening on " << service.base() << std::endl;
    for (;;) {
      int signal = 0;
      sigwait(&stop, &signal);
      if (signal != SIGHUP)
        break;
      if (script.empty())
        continue;
      try {
        vellora::fake::apply_script(service, read_file(script));
        std::cout << "script read again" << std::endl;
      } catch (const std::exception& e) {
        std::cerr << "vellora-fake-service: " << e.what() << "\n";
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "vellora-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
