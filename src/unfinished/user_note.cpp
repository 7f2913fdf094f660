#include "base/files.hpp"
#include "platform/protect/protector.hpp"
#include "unfinished/note.hpp"

namespace vellora::unfinished {

LiveNote& user_live_note() {
  static auto* note = new LiveNote(
      []() -> std::optional<std::filesystem::path> { return files::app_folder(); },
      TokenSeal{
          [](std::string_view plain) { return platform::protect::user_protector().seal(plain); },
          [](std::string_view sealed) {
            return platform::protect::user_protector().open(sealed);
          }});
  return *note;
}

void note_live_session(const api::Unfinished& session, std::uint64_t generation) {
  user_live_note().note(session, generation);
}

void forget_live_note(std::string_view id, std::optional<std::uint64_t> generation) {
  user_live_note().forget(id, generation);
}

}  // namespace vellora::unfinished
