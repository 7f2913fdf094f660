// The back end without windows. Reads one call per line from standard input and writes answers
// and events to standard output:
//
//   NAME [JSON]        call NAME with the JSON object (default {}) and wait for its answer
//   NAME @FILE         call NAME with the raw bytes of FILE as payload (set_photo)
//   &NAME ...          the same without waiting (answers come when they come)
//   wait               wait for every call still running and for the start-up work
//   sleep MS           pause
//   # ...              comment
//
// With VELLORA_HARNESS_CAMERA=fake the harness sees one scripted camera ("fake-0", "Test
// camera") instead of the machine's video devices, which test machines do not have.
//
// Output lines: "ok NAME JSON", "error NAME JSON-STRING", "event NAME JSON". The harness ends
// once its input has ended, its calls are answered and the start-up work (ending a session an
// earlier run left live) is done, so a run's outcome never depends on how fast the machine is.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "base/async.hpp"
#include "base/log.hpp"
#include "main/linux_platform.hpp"
#include "main/register.hpp"
#include "platform/camera/fake.hpp"

namespace {

using namespace vellora;

std::mutex out_mutex;

void print(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << '\n' << std::flush;
}

class PrintEvents final : public app::Events {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    print("event " + std::string(event) + " " + json::write(payload));
  }
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
    s.pop_back();
  size_t start = s.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : s.substr(start);
}

// Runs `work`, then tells `done`; what `work` throws still escapes to the runtime's log.
async::Task<void> then_signal(async::Task<void> work, std::shared_ptr<std::promise<void>> done) {
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  done->set_value();
  if (failure)
    std::rethrow_exception(failure);
}

}  // namespace

int main() {
  log::install();
  async::Runtime runtime;
  app::AppState state;
  PrintEvents events;
  program::Platform chosen = program::linux_platform();
  app::App application{state, runtime, events, *chosen.http};
  app::Dispatcher dispatcher(application);
  if (const char* camera = std::getenv("VELLORA_HARNESS_CAMERA");
      camera != nullptr && std::string_view(camera) == "fake") {
    chosen.camera =
        platform::camera::fake_cameras(std::make_shared<platform::camera::FakeCameraScript>());
  }
  const program::UserFiles files = program::user_files(chosen);
  program::attach_all_commands(dispatcher, chosen, files);
  auto hooks = program::start_up_hooks(files);
  auto started = std::make_shared<std::promise<void>>();
  const std::shared_future<void> start_up_done = started->get_future().share();
  if (hooks.end_unfinished_session) {
    hooks.end_unfinished_session = [inner = std::move(hooks.end_unfinished_session), started](
                                       app::App& a) { return then_signal(inner(a), started); };
  } else {
    started->set_value();
  }
  app::setup(application, hooks);

  std::vector<std::future<void>> running;
  std::string line;
  while (std::getline(std::cin, line)) {
    line = trim(line);
    if (line.empty() || line.front() == '#')
      continue;
    if (line == "wait") {
      for (auto& f : running)
        f.wait();
      running.clear();
      start_up_done.wait();
      continue;
    }
    if (line.rfind("sleep ", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(line.substr(6))));
      continue;
    }
    bool detached = line.front() == '&';
    if (detached)
      line.erase(0, 1);
    size_t space = line.find(' ');
    std::string name = line.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space + 1));

    app::Call call;
    call.name = name;
    call.window = "main";
    if (!rest.empty() && rest.front() == '@') {
      std::ifstream file(rest.substr(1), std::ios::binary);
      call.payload = std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    } else {
      call.payload = rest.empty() ? std::string("{}") : rest;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> answered = done->get_future();
    call.reply = [name, done](bool ok, std::string json) {
      print((ok ? "ok " : "error ") + name + " " + json);
      done->set_value();
    };
    if (!dispatcher.invoke(std::move(call))) {
      print("error " + name + " " + json::write(json::Value(app::not_found_text(name))));
      continue;
    }
    if (detached) {
      running.push_back(std::move(answered));
    } else {
      answered.wait();
    }
  }
  for (auto& f : running)
    f.wait();
  start_up_done.wait();
  // Pool threads of the service client may still be starting: end without static destruction
  // or exit-time checks racing them, as the program itself does.
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(0);
}
