#include "main/commands.hpp"

#include <array>

namespace vellora::app {

namespace {

using enum ArgType;

constexpr ArgInfo kEmail[] = {{"email", text}};
constexpr ArgInfo kSignIn[] = {{"email", text}, {"code", text}, {"name", text}};
constexpr ArgInfo kEmailChange[] = {{"newEmail", text}, {"code", text}};
constexpr ArgInfo kSaveProfile[] = {{"name", text}, {"headline", text}};
constexpr ArgInfo kTarget[] = {{"target", target}};
constexpr ArgInfo kUrl[] = {{"url", text}};
constexpr ArgInfo kPanel[] = {{"panel", boolean}};
constexpr ArgInfo kOpen[] = {{"open", boolean}};
constexpr ArgInfo kRecord[] = {{"record", boolean}};
constexpr ArgInfo kPlan[] = {{"plan", plan}};
constexpr ArgInfo kIdPlan[] = {{"id", text}, {"plan", plan}};
constexpr ArgInfo kId[] = {{"id", text}};
constexpr ArgInfo kAnnounce[] = {{"id", text}, {"body", text}};
constexpr ArgInfo kDecide[] = {{"id", text}, {"participant", text}, {"approve", boolean}};
constexpr ArgInfo kQuery[] = {{"query", text}};
constexpr ArgInfo kUpload[] = {{"path", text}, {"upload", text}};
constexpr ArgInfo kGoLive[] = {
    {"displays", optional_text_list}, {"record", boolean}, {"mic", boolean},
    {"micDevice", optional_text},     {"camera", boolean}, {"cameraDevice", optional_text},
    {"scheduled", optional_text}};
constexpr ArgInfo kDisplays[] = {{"displays", optional_text_list}};
constexpr ArgInfo kPaused[] = {{"paused", boolean}};
constexpr ArgInfo kEnabled[] = {{"enabled", boolean}};
constexpr ArgInfo kDevice[] = {{"device", optional_text}};
constexpr ArgInfo kVoicePolicy[] = {{"blocked", text_list},
                                    {"allowedOnly", optional_text_list_or_null}};

constexpr std::span<const ArgInfo> none{};

const std::array kCommands = {
    CommandInfo{"account", none},
    CommandInfo{"send_code", kEmail},
    CommandInfo{"sign_in", kSignIn},
    CommandInfo{"sign_out", none},
    CommandInfo{"confirm_current_email", none},
    CommandInfo{"request_email_change", kEmailChange},
    CommandInfo{"change_email", kEmailChange},
    CommandInfo{"profile", none},
    CommandInfo{"save_profile", kSaveProfile},
    CommandInfo{"set_photo", none, RunsOn::runtime, true},
    CommandInfo{"remove_photo", none},
    CommandInfo{"environment", none},
    CommandInfo{"set_environment", kTarget},
    CommandInfo{"check_update", none},
    CommandInfo{"install_update", none},
    CommandInfo{"open_page", kUrl},
    CommandInfo{"show_panel", kPanel},
    CommandInfo{"fold_chat", kOpen, RunsOn::ui_thread},
    CommandInfo{"prepare_live", kRecord},
    CommandInfo{"discard_prepared", none},
    CommandInfo{"scheduled_sessions", none},
    CommandInfo{"schedule_session", kPlan},
    CommandInfo{"reschedule_session", kIdPlan},
    CommandInfo{"cancel_scheduled", kId},
    CommandInfo{"announce", kAnnounce},
    CommandInfo{"decide_request", kDecide},
    CommandInfo{"my_sessions", none},
    CommandInfo{"session_detail", kId},
    CommandInfo{"search_library", kQuery},
    CommandInfo{"pick_files", none},
    CommandInfo{"session_files", none},
    CommandInfo{"upload_file", kUpload},
    CommandInfo{"remove_file", kId},
    CommandInfo{"list_displays", none},
    CommandInfo{"display_previews", none},
    CommandInfo{"go_live", kGoLive},
    CommandInfo{"stop", none},
    CommandInfo{"live_info", none},
    CommandInfo{"add_screens", kDisplays},
    CommandInfo{"remove_screens", kDisplays},
    CommandInfo{"set_paused", kPaused},
    CommandInfo{"set_redact", kEnabled},
    CommandInfo{"set_mirror", kEnabled},
    CommandInfo{"set_camera", kEnabled},
    CommandInfo{"set_camera_device", kDevice},
    CommandInfo{"list_cameras", none},
    CommandInfo{"chat_moment", none},
    CommandInfo{"list_microphones", none},
    CommandInfo{"set_mic", kEnabled},
    CommandInfo{"set_mic_device", kDevice},
    CommandInfo{"set_voice_policy", kVoicePolicy},
};

static_assert(kCommands.size() == 51);

}  // namespace

std::span<const CommandInfo> command_table() {
  return kCommands;
}

const CommandInfo* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name)
      return &command;
  }
  return nullptr;
}

}  // namespace vellora::app
