#include "main/commands.hpp"

#include <array>

namespace vellora::app {

namespace {

using enum ArgType;

constexpr ArgSpec kEmail[] = {{"email", text}};
constexpr ArgSpec kSignIn[] = {{"email", text}, {"code", text}, {"name", text}};
constexpr ArgSpec kEmailChange[] = {{"newEmail", text}, {"code", text}};
constexpr ArgSpec kSaveProfile[] = {{"name", text}, {"headline", text}};
constexpr ArgSpec kTarget[] = {{"target", target}};
constexpr ArgSpec kUrl[] = {{"url", text}};
constexpr ArgSpec kPanel[] = {{"panel", boolean}};
constexpr ArgSpec kOpen[] = {{"open", boolean}};
constexpr ArgSpec kRecord[] = {{"record", boolean}};
constexpr ArgSpec kPlan[] = {{"plan", plan}};
constexpr ArgSpec kIdPlan[] = {{"id", text}, {"plan", plan}};
constexpr ArgSpec kId[] = {{"id", text}};
constexpr ArgSpec kAnnounce[] = {{"id", text}, {"body", text}};
constexpr ArgSpec kDecide[] = {{"id", text}, {"participant", text}, {"approve", boolean}};
constexpr ArgSpec kQuery[] = {{"query", text}};
constexpr ArgSpec kUpload[] = {{"path", text}, {"upload", text}};
constexpr ArgSpec kGoLive[] = {
    {"displays", optional_text_list}, {"record", boolean}, {"mic", boolean},
    {"micDevice", optional_text},     {"camera", boolean}, {"cameraDevice", optional_text},
    {"scheduled", optional_text}};
constexpr ArgSpec kDisplays[] = {{"displays", optional_text_list}};
constexpr ArgSpec kPaused[] = {{"paused", boolean}};
constexpr ArgSpec kEnabled[] = {{"enabled", boolean}};
constexpr ArgSpec kDevice[] = {{"device", optional_text}};
constexpr ArgSpec kVoicePolicy[] = {{"blocked", text_list},
                                    {"allowedOnly", optional_text_list_or_null}};

constexpr std::span<const ArgSpec> none{};

const std::array kCommands = {
    CommandSpec{"account", none},
    CommandSpec{"send_code", kEmail},
    CommandSpec{"sign_in", kSignIn},
    CommandSpec{"sign_out", none},
    CommandSpec{"confirm_current_email", none},
    CommandSpec{"request_email_change", kEmailChange},
    CommandSpec{"change_email", kEmailChange},
    CommandSpec{"profile", none},
    CommandSpec{"save_profile", kSaveProfile},
    CommandSpec{"set_photo", none, RunsOn::runtime, true},
    CommandSpec{"remove_photo", none},
    CommandSpec{"environment", none},
    CommandSpec{"set_environment", kTarget},
    CommandSpec{"check_update", none},
    CommandSpec{"install_update", none},
    CommandSpec{"open_page", kUrl},
    CommandSpec{"show_panel", kPanel},
    CommandSpec{"fold_chat", kOpen, RunsOn::ui_thread},
    CommandSpec{"prepare_live", kRecord},
    CommandSpec{"discard_prepared", none},
    CommandSpec{"scheduled_sessions", none},
    CommandSpec{"schedule_session", kPlan},
    CommandSpec{"reschedule_session", kIdPlan},
    CommandSpec{"cancel_scheduled", kId},
    CommandSpec{"announce", kAnnounce},
    CommandSpec{"decide_request", kDecide},
    CommandSpec{"my_sessions", none},
    CommandSpec{"session_detail", kId},
    CommandSpec{"search_library", kQuery},
    CommandSpec{"pick_files", none},
    CommandSpec{"session_files", none},
    CommandSpec{"upload_file", kUpload},
    CommandSpec{"remove_file", kId},
    CommandSpec{"list_displays", none},
    CommandSpec{"display_previews", none},
    CommandSpec{"go_live", kGoLive},
    CommandSpec{"stop", none},
    CommandSpec{"live_info", none},
    CommandSpec{"add_screens", kDisplays},
    CommandSpec{"remove_screens", kDisplays},
    CommandSpec{"set_paused", kPaused},
    CommandSpec{"set_redact", kEnabled},
    CommandSpec{"set_mirror", kEnabled},
    CommandSpec{"set_camera", kEnabled},
    CommandSpec{"set_camera_device", kDevice},
    CommandSpec{"list_cameras", none},
    CommandSpec{"chat_moment", none},
    CommandSpec{"list_microphones", none},
    CommandSpec{"set_mic", kEnabled},
    CommandSpec{"set_mic_device", kDevice},
    CommandSpec{"set_voice_policy", kVoicePolicy},
};

static_assert(kCommands.size() == 51);

}  // namespace

std::span<const CommandSpec> command_table() {
  return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name)
      return &command;
  }
  return nullptr;
}

}  // namespace vellora::app
