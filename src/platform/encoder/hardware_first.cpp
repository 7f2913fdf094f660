// The hardware encoder where it works, the software one where it does not. Renditions open
// encoders again and again (each time a viewer comes back), so a reason is logged the first time
// only: enough for a sharer to see why encoding runs on the processor, without a line per viewer.
#include <mutex>
#include <set>
#include <string>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/encoder/h264_encoders.hpp"

namespace vellora::platform::encoder {
namespace {

// Logs the reason unless it was logged before.
void log_once(log::Level level, std::string_view message, const std::string& reason) {
  static std::mutex mutex;
  static auto* const logged = new std::set<std::string>;
  {
    std::lock_guard lock(mutex);
    if (!logged->insert(std::string(message) + '\n' + reason).second) {
      log::debug(log_targets::kStream, message, {{"error", reason}});
      return;
    }
  }
  log::write(level, log_targets::kStream, message, {{"error", reason}});
}

class GiveWay final : public Encoder {
 public:
  GiveWay(const Settings& settings, std::unique_ptr<Encoder> hardware, OpenEncoder software)
      : settings_(settings), current_(std::move(hardware)), software_(std::move(software)) {}

  const std::string& name() const override { return current_->name(); }

  void start() override { current_->start(); }

  std::vector<EncodedFrame> encode(const Picture& picture) override {
    if (!in_software_) {
      try {
        return current_->encode(picture);
      } catch (const std::exception& e) {
        give_way(e);
      }
    }
    return current_->encode(picture);
  }

  void set_bitrate(uint64_t bits_per_second) override {
    settings_.bitrate = bits_per_second;
    if (in_software_) {
      current_->set_bitrate(bits_per_second);
      return;
    }
    try {
      current_->set_bitrate(bits_per_second);
    } catch (const std::exception& e) {
      give_way(e);
    }
  }

  std::vector<EncodedFrame> drain() override {
    if (!in_software_) {
      try {
        return current_->drain();
      } catch (const std::exception& e) {
        give_way(e);  // the new encoder holds nothing yet
        return {};
      }
    }
    return current_->drain();
  }

 private:
  void give_way(const std::exception& failure) {
    log_once(log::Level::warn, "hardware encoder failed; encoding in software",
             error_text(failure));
    current_ = software_(settings_);
    current_->start();
    in_software_ = true;
  }

  Settings settings_;
  std::unique_ptr<Encoder> current_;
  OpenEncoder software_;
  bool in_software_ = false;
};

}  // namespace

std::unique_ptr<Encoder> hardware_first(const Settings& settings, const OpenEncoder& hardware,
                                        const OpenEncoder& software) {
  std::unique_ptr<Encoder> opened;
  try {
    opened = hardware(settings);
  } catch (const std::exception& e) {
    log_once(log::Level::info, "no hardware encoder; encoding in software", error_text(e));
  }
  if (!opened) {
    return software(settings);
  }
  return std::make_unique<GiveWay>(settings, std::move(opened), software);
}

}  // namespace vellora::platform::encoder
