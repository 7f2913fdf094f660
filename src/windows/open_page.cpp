#include "windows/open_page.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "base/error.hpp"

extern char** environ;

namespace vellora::windows {

bool is_service_page(std::string_view origin, std::string_view address) {
  // Read as an address, not as leading characters: the URL handler gets the text as it is, so
  // what follows the prefix (a space, a line break, another path) must be part of a page's own
  // address too.
  const auto parsed = boost::urls::parse_uri(address);
  if (!parsed)
    return false;
  const boost::urls::url_view& url = *parsed;
  std::string at(url.scheme());
  at += "://";
  at += url.encoded_authority();
  if (at != origin)
    return false;
  const auto segments = url.segments();
  if (!url.is_path_absolute() || segments.size() != 2)
    return false;
  const auto first = segments.begin();
  const std::string page = *std::next(first);
  return *first == "s" && !page.empty() && page != "." && page != "..";
}

void launch_url_handler(const std::string& program, const std::string& address) {
  std::string arg0 = program;
  std::string arg1 = address;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0)
    throw Error("couldn't open the browser: " + std::string(std::strerror(rc)));
  // The handler usually hands the page to a running browser and ends at once; one that finds no
  // browser to start ends at once too, but with a failure, which the person must hear of. One
  // still running after the wait is starting a browser: it is reaped on a thread of its own, so
  // that it never lingers as a zombie.
  const auto until = std::chrono::steady_clock::now() + kHandlerWait;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
      throw Error("couldn't open the browser: no browser could be started");
    }
    if (done < 0 && errno != EINTR)
      return;
    if (std::chrono::steady_clock::now() >= until)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace vellora::windows
