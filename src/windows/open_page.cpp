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

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether `c` may stand as it is in a path, a query or a fragment (RFC 3986 pchar, "/" and "?").
bool stands_as_is(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// `part` with every byte that may not stand in it percent-encoded; an escape already there
// stays as it is.
std::string encoded(std::string_view part) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (stands_as_is(c) ||
        (c == '%' && i + 2 < part.size() && is_hex(part[i + 1]) && is_hex(part[i + 2]))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> service_page_address(std::string_view origin, std::string_view address) {
  if (origin.empty() || !address.starts_with(origin))
    return std::nullopt;
  const std::string_view rest = address.substr(origin.size());
  if (!rest.starts_with("/s/"))
    return std::nullopt;
  const auto fragment_at = rest.find('#');
  const std::string_view before_fragment = rest.substr(0, fragment_at);
  const auto query_at = before_fragment.find('?');
  std::string out(origin);
  out += encoded(before_fragment.substr(0, query_at));
  if (query_at != std::string_view::npos)
    out += "?" + encoded(before_fragment.substr(query_at + 1));
  if (fragment_at != std::string_view::npos)
    out += "#" + encoded(rest.substr(fragment_at + 1));
  // Judged as the browser will read it.
  const auto parsed = boost::urls::parse_uri(out);
  if (!parsed)
    return std::nullopt;
  const auto segments = parsed->segments();
  if (segments.size() < 2 || *segments.begin() != "s")
    return std::nullopt;
  if ((*std::next(segments.begin())).empty())
    return std::nullopt;
  for (const auto& segment : segments) {
    if (segment == "." || segment == "..")
      return std::nullopt;
  }
  return out;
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
