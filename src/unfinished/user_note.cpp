/*
 * Builds the shared LiveNote, wiring its folder lookup and its token sealing to the application's
 * folder and the given protector.
 */
#include "base/files.hpp"
#include "platform/protect/protector.hpp"
#include "unfinished/note.hpp"

namespace vellora::unfinished {

std::shared_ptr<LiveNote> user_live_note(std::shared_ptr<platform::protect::Protector> protector) {
  // Both sealing lambdas hold a reference to the protector, which keeps it alive for them.
  return std::make_shared<LiveNote>(
      []() -> std::optional<std::filesystem::path> { return files::app_folder(); },
      TokenSeal{[protector](std::string_view plain) { return protector->seal(plain); },
                [protector](std::string_view sealed) { return protector->open(sealed); }});
}

}  // namespace vellora::unfinished
