#pragma once
// The single entry of every call from the interface: the command's name, its payload (a JSON
// object, or raw bytes for a picture) and the window that sent it. Every call is answered exactly
// once: success with a JSON value, or failure with the error text the interface shows unchanged.
#include "base/async/task.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/args.hpp"
#include "base/json.hpp"

namespace vellora::app {

struct App;

struct Call {
  std::string name;
  // JSON text of the arguments object, or the raw bytes of a picture.
  std::variant<std::string, std::vector<uint8_t>> payload;
  std::string window;
  // ok: `json` is the answer's JSON text; otherwise a JSON string holding the error text.
  std::function<void(bool ok, std::string json)> reply;
};

struct Request {
  App& app;
  Args args;
  std::string window;
  // What the caller sent: the parsed JSON payload, or raw bytes.
  std::variant<json::Value, std::vector<uint8_t>> payload;
};

using Handler = std::function<async::Task<json::Value>(Request)>;
using UiHandler = std::function<json::Value(Request)>;

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}

  // Attaches the handler of a command of the table; a name outside the table is a programming
  // error.
  void attach(std::string_view name, Handler handler);
  void attach_ui(std::string_view name, UiHandler handler);

  // Runs on the UI thread. Returns false, without answering, when the name is not a command
  // with a handler; the window shell then answers "Command {} not found". Otherwise the call is
  // answered: UI-thread commands before this returns, the others from their own task.
  bool invoke(Call call);

  bool has(std::string_view name) const;

 private:
  struct Entry {
    const CommandInfo* command = nullptr;
    Handler handler;
    UiHandler ui_handler;
  };
  App& app_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// "Command {} not found".
std::string not_found_text(std::string_view name);

}  // namespace vellora::app
