#include "sessions/pick_files.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/unicode.hpp"
#include "files/picked.hpp"

namespace vellora::sessions {

async::Task<json::Value> pick_files(platform::shell::Shell* shell, std::string window) {
  if (shell == nullptr)
    co_return json::Value::array();
  auto [tx, rx] = async::oneshot<std::vector<std::string>>();
  // The dialog's answer is a copyable callback; the sender inside it is not.
  auto sender = std::make_shared<decltype(tx)>(std::move(tx));
  try {
    shell->open_files({std::string(kPickFilesTitle), std::move(window)},
                      [sender](std::vector<std::string> paths) { sender->send(std::move(paths)); });
  } catch (const std::exception& e) {
    // A dialog that cannot be shown is a choice of nothing.
    log::warn(log_targets::kMain, "couldn't show the file dialog", {{"error", error_text(e)}});
  }
  sender.reset();
  std::optional<std::vector<std::string>> chosen = co_await rx.receive();

  std::vector<std::string> paths;
  if (chosen) {
    for (auto& path : *chosen) {
      // A name that is not text cannot travel through the interface and back unchanged.
      if (!path.empty() && unicode::is_valid_utf8(path))
        paths.push_back(std::move(path));
    }
  }
  files::picked_paths().add(paths);

  json::Value answer = json::Value::array();
  for (auto& path : paths)
    answer.push_back(json::Value(std::move(path)));
  co_return answer;
}

}  // namespace vellora::sessions
