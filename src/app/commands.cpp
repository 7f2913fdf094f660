/*
 * Holds the tables of commands and events that the interface can use, and attaches the handlers of
 * the two environment commands. A command's row ties its name to its argument list, and
 * Args::decode checks a payload against that list. The rows point to the argument arrays instead
 * of copying them, so the arrays are named constants that live as long as the program. Lookups
 * return views or pointers into the tables, which stay valid for the whole run.
 */
#include "app/commands.hpp"

#include <array>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "base/error.hpp"

namespace vellora::app {

namespace {

using enum ArgType;

// In these lists the key has to match the payload's spelling exactly, and the order decides which
// bad argument is reported first.
constexpr ArgInfo kEmail[] = {{"email", text}};
constexpr ArgInfo kSignIn[] = {{"email", text}, {"code", text}, {"name", text}};
// Shared by request_email_change and change_email, so both refuse a payload without a code.
constexpr ArgInfo kEmailChange[] = {{"newEmail", text}, {"code", text}};
constexpr ArgInfo kSaveProfile[] = {{"name", text}, {"headline", text}};
// Accepts "production" or "local", or a map with one of them as its only key.
constexpr ArgInfo kTarget[] = {{"target", target}};
constexpr ArgInfo kUrl[] = {{"url", text}};
constexpr ArgInfo kPanel[] = {{"panel", boolean}};
constexpr ArgInfo kOpen[] = {{"open", boolean}};
constexpr ArgInfo kRecord[] = {{"record", boolean}};
constexpr ArgInfo kPlan[] = {{"plan", plan}};
// The id is checked when the arguments are decoded, the plan's content only when the handler asks
// for it. A payload without the plan key is still refused at decoding.
constexpr ArgInfo kIdPlan[] = {{"id", text}, {"plan", plan}};
constexpr ArgInfo kId[] = {{"id", text}};
constexpr ArgInfo kAnnounce[] = {{"id", text}, {"body", text}};
constexpr ArgInfo kDecide[] = {{"id", text}, {"participant", text}, {"approve", boolean}};
constexpr ArgInfo kQuery[] = {{"query", text}};
constexpr ArgInfo kUpload[] = {{"path", text}, {"upload", text}};
// The devices and scheduled may be left out and then read as null; the other four are required.
// {"displays": [null], "record": true, "mic": false, "camera": false} passes, but without displays
// the call is refused, even though the list's items may be null.
constexpr ArgInfo kGoLive[] = {
    {"displays", optional_text_list}, {"record", boolean}, {"mic", boolean},
    {"micDevice", optional_text},     {"camera", boolean}, {"cameraDevice", optional_text},
    {"scheduled", optional_text}};
constexpr ArgInfo kDisplays[] = {{"displays", optional_text_list}};
constexpr ArgInfo kPaused[] = {{"paused", boolean}};
constexpr ArgInfo kEnabled[] = {{"enabled", boolean}};
// A null device and an absent one read the same, as no text.
constexpr ArgInfo kDevice[] = {{"device", optional_text}};
// blocked has to be a list of strings without nulls. allowedOnly may be null or absent, which the
// handler can tell from an empty list.
constexpr ArgInfo kVoicePolicy[] = {{"blocked", text_list},
                                    {"allowedOnly", optional_text_list_or_null}};

constexpr std::span<const ArgInfo> none{};

// set_photo spells out RunsOn::runtime because the flag after it is given by position. fold_chat
// is the only row marked for the UI thread.
const std::array kCommands = {
    CommandInfo{"account", none, "Account?"},
    CommandInfo{"send_code", kEmail, "text?"},
    CommandInfo{"sign_in", kSignIn, "Account"},
    CommandInfo{"sign_out", none, "null"},
    CommandInfo{"confirm_current_email", none, "text?"},
    CommandInfo{"request_email_change", kEmailChange, "text?"},
    CommandInfo{"change_email", kEmailChange, "Account"},
    CommandInfo{"profile", none, "Profile"},
    CommandInfo{"save_profile", kSaveProfile, "Profile"},
    CommandInfo{"set_photo", none, "Profile", RunsOn::runtime, true},
    CommandInfo{"remove_photo", none, "Profile"},
    CommandInfo{"environment", none, "Environment"},
    CommandInfo{"set_environment", kTarget, "Account?"},
    CommandInfo{"check_update", none, "UpdateOffer?"},
    CommandInfo{"install_update", none, "null"},
    CommandInfo{"open_page", kUrl, "null"},
    CommandInfo{"show_panel", kPanel, "null"},
    CommandInfo{"fold_chat", kOpen, "null", RunsOn::ui_thread},
    CommandInfo{"prepare_live", kRecord, "PreparedSession"},
    CommandInfo{"discard_prepared", none, "null"},
    CommandInfo{"scheduled_sessions", none, "ScheduledSession[]"},
    CommandInfo{"schedule_session", kPlan, "ScheduledSession"},
    CommandInfo{"reschedule_session", kIdPlan, "ScheduledSession"},
    CommandInfo{"cancel_scheduled", kId, "null"},
    CommandInfo{"announce", kAnnounce, "ScheduledSession"},
    CommandInfo{"decide_request", kDecide, "null"},
    CommandInfo{"my_sessions", none, "PastSession[]"},
    CommandInfo{"session_detail", kId, "SessionDetail"},
    CommandInfo{"search_library", kQuery, "FoundSession[]"},
    CommandInfo{"pick_files", none, "text[]"},
    CommandInfo{"session_files", none, "SharedFile[]"},
    CommandInfo{"upload_file", kUpload, "SharedFile"},
    CommandInfo{"remove_file", kId, "null"},
    CommandInfo{"list_displays", none, "DisplayInfo[]"},
    CommandInfo{"display_previews", none, "DisplayPreview[]"},
    CommandInfo{"go_live", kGoLive, "LiveInfo"},
    CommandInfo{"stop", none, "null"},
    CommandInfo{"live_info", none, "LiveInfo?"},
    CommandInfo{"add_screens", kDisplays, "DisplayId[]"},
    CommandInfo{"remove_screens", kDisplays, "DisplayId[]"},
    CommandInfo{"set_paused", kPaused, "null"},
    CommandInfo{"set_redact", kEnabled, "null"},
    CommandInfo{"set_mirror", kEnabled, "null"},
    CommandInfo{"set_camera", kEnabled, "null"},
    CommandInfo{"set_camera_device", kDevice, "null"},
    CommandInfo{"list_cameras", none, "DeviceList"},
    CommandInfo{"chat_moment", none, "ChatMoment?"},
    CommandInfo{"list_microphones", none, "DeviceList"},
    CommandInfo{"set_mic", kEnabled, "null"},
    CommandInfo{"set_mic_device", kDevice, "null"},
    CommandInfo{"set_voice_policy", kVoicePolicy, "null"},
};

// Adding or removing a row stops the build until this number is changed too.
static_assert(kCommands.size() == 51);

const std::array kEvents = {
    EventInfo{kStreamStatus, "StreamStatus"},     EventInfo{kStreamStats, "StreamStats"},
    EventInfo{kMicError, "DeviceError"},          EventInfo{kCameraError, "DeviceError"},
    EventInfo{kMirror, "MirrorPicture"},          EventInfo{kFileProgress, "FileProgress"},
    EventInfo{kUpdateProgress, "UpdateProgress"},
};

}  // namespace

// The switch has no default, so a compiler can warn when a new ArgType is not handled; the last
// return serves values outside the enumerators.
std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case text:
      return "text";
    case boolean:
      return "boolean";
    case optional_text:
      return "optional_text";
    case optional_text_list:
      return "optional_text_list";
    case text_list:
      return "text_list";
    case optional_text_list_or_null:
      return "optional_text_list_or_null";
    case plan:
      return "plan";
    case target:
      return "target";
  }
  return "unknown";
}

std::span<const CommandInfo> command_table() {
  return kCommands;
}

// Compares whole names, case included, row by row. An unknown name gives null, so callers have to
// test the result before using it.
const CommandInfo* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name)
      return &command;
  }
  return nullptr;
}

std::span<const EventInfo> event_table() {
  return kEvents;
}

// The names given here have to be spelled as in the table. The handlers are coroutines that take
// the Request by value and capture nothing, so what they use lives in the coroutine and survives a
// suspension.
void attach_commands(Dispatcher& dispatcher) {
  dispatcher.attach("environment", [](Request request) -> async::Task<json::Value> {
    // Waits for the lock without blocking a thread and holds it until the reply has been built
    // from the value.
    auto side = co_await request.app.state.environment.lock();
    co_return environment_info(*side);
  });
  dispatcher.attach("set_environment", [](Request) -> async::Task<json::Value> {
    if (!can_switch_target())
      throw Error("This build always talks to the deployed web side.");
    co_return json::Value();
  });
}

}  // namespace vellora::app
