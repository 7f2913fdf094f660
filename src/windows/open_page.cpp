#include "windows/open_page.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/app.hpp"
#include "app/environment.hpp"
#include "base/error.hpp"

extern char** environ;

namespace vellora::windows {

bool is_service_page(std::string_view origin, std::string_view address) {
  return address.size() >= origin.size() + 3 && address.substr(0, origin.size()) == origin &&
         address.substr(origin.size(), 3) == "/s/";
}

void launch_url_handler(const std::string& program, const std::string& address) {
  std::string arg0 = program;
  std::string arg1 = address;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0)
    throw Error("couldn't open the browser: " + std::string(std::strerror(rc)));
  // The handler usually hands the page to a running browser and ends at once; waiting for it on
  // a thread of its own keeps the answer immediate and leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void attach_open_page(app::Dispatcher& dispatcher, std::string program) {
  dispatcher.attach("open_page", [program](app::Request request) -> async::Task<json::Value> {
    const std::string url = request.args.text("url");
    bool service_page = false;
    {
      auto side = co_await request.app.state.environment.lock();
      (void)*side;  // every side opens pages of the deployed service only
      service_page = is_service_page(app::production_origin(), url);
    }
    if (!service_page)
      throw Error("not a Vellora page");
    launch_url_handler(program, url);
    co_return json::Value();
  });
}

}  // namespace vellora::windows
