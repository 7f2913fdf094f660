#pragma once
// A program that answers the requests a fake service's script does not: started once for the
// whole run, it reads each request on its standard input as one JSON line (request_line) and
// writes its reply as one JSON line with the reply keys of a script entry ("status", "body" or
// "text", "headers", ...). It may keep what it likes between requests, so that a run answers as a
// service with state would.
#include <sys/types.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "fake_service/fake_service.hpp"

namespace vellora::fake {

// {"method", "target", "headers": {name: value}, "body"}, one line; a body that is not UTF-8 text
// (a picture, say) comes as "body_base64" instead of "body".
std::string request_line(const Recorded& request);

class Handler {
 public:
  // Runs `command` with /bin/sh. Throws std::runtime_error when it cannot be started.
  explicit Handler(const std::string& command);
  // Closes its input, which tells it to finish, and waits for it.
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // The handler's reply to `request`. A handler that ended or answered something that does not
  // read gets the request a 502 whose body says why, also written to standard error.
  Scripted answer(const Recorded& request);

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  std::mutex mutex_;
};

}  // namespace vellora::fake
