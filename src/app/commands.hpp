#pragma once
// The fixed table of commands the interface may call: each name with the arguments it declares
// and the kind of its answer. The interface holds the same table as its typed contract; a shared
// test file keeps the two equal.
// A command only answers once a module has attached its handler (see Dispatcher); until then it
// is "not found", never a stand-in answer.
#include <span>
#include <string_view>

namespace vellora::app {

enum class ArgType {
  text,                        // a string
  boolean,                     // true or false
  optional_text,               // a string or null; missing is null
  optional_text_list,          // an array of strings or nulls
  text_list,                   // an array of strings
  optional_text_list_or_null,  // an array of strings, or null; missing is null
  plan,                        // the object form of a schedule plan, read by Args::plan
  target,                      // "production" or "local"
};

// The type's name as the interface's contract writes it ("text", "optional_text", ...).
std::string_view arg_type_name(ArgType type);

struct ArgInfo {
  std::string_view key;
  ArgType type;
};

enum class RunsOn { runtime, ui_thread };

struct CommandInfo {
  std::string_view name;
  std::span<const ArgInfo> args;
  // What a success answers, by the name of the interface's record type: "Account", "text",
  // "null" for nothing; a "?" suffix adds null (as when not signed in or not live), a "[]"
  // suffix makes it a list.
  std::string_view answer;
  RunsOn runs_on = RunsOn::runtime;
  // The payload is the raw bytes of a picture rather than a JSON object.
  bool raw_payload = false;
};

std::span<const CommandInfo> command_table();
const CommandInfo* find_command(std::string_view name);

// An event the back end emits to every window, with the interface's record type of its payload.
struct EventInfo {
  std::string_view name;
  std::string_view payload;
};

inline constexpr std::string_view kStreamStatus = "stream-status";
inline constexpr std::string_view kStreamStats = "stream-stats";
inline constexpr std::string_view kMicError = "mic-error";
inline constexpr std::string_view kCameraError = "camera-error";
inline constexpr std::string_view kMirror = "mirror";
inline constexpr std::string_view kFileProgress = "file-progress";
inline constexpr std::string_view kUpdateProgress = "update-progress";

std::span<const EventInfo> event_table();

class Dispatcher;

// Attaches the core's own commands, `environment` and `set_environment`.
void attach_commands(Dispatcher& dispatcher);

}  // namespace vellora::app
