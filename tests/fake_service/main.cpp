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
//    "trickle_ms": 0,                                   the body a byte at a time, this far apart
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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/handler.hpp"

namespace {

using vellora::fake::FakeService;
namespace json = vellora::json;

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "vellora-fake-service: " << problem << "\n"
            << "usage: vellora-fake-service [--port N] [--script FILE] [--record FILE] "
               "[--handler COMMAND]\n";
  std::exit(2);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    usage("can't read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

  try {
    // Before the service, so that it outlives the service's thread, which asks it.
    std::optional<vellora::fake::Handler> handler;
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
        const auto line = vellora::fake::request_line(request);
        std::lock_guard lock(log_mutex);
        log << line << '\n' << std::flush;
      });
    }
    if (!handler_command.empty()) {
      try {
        handler.emplace(handler_command);
      } catch (const std::runtime_error& e) {
        usage(e.what());
      }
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
