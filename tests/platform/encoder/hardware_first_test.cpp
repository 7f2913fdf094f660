// Choosing the hardware encoder first: the device refusals (these machines have no video
// device, and a test must not depend on whether one has), and the software encoder taking over
// when the hardware one can't open or fails while running, with the reason logged once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "platform/encoder/h264_encoders.hpp"

namespace vellora::platform::encoder {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vellora-dri-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string refusal(const std::string& device) {
  try {
    open_vaapi_h264_at({640, 360, 432'000}, device);
  } catch (const Error& e) {
    return e.text();
  }
  return "opened";
}

TEST(VaapiH264, WhatIsNotAVideoDeviceIsRefusedWithTheReason) {
  TempDir empty;
  TempDir fake;
  std::ofstream(fake.path() / "renderD128") << "not a device";
  std::ofstream(fake.path() / "card0") << "not a render node";
  const std::string fake_node = (fake.path() / "renderD128").string();
  struct Case {
    std::string device;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {empty.path().string(), "no video device: no render node in " + empty.path().string()},
      {fake.path().string(), fake_node + " is not a VA-API device: "},
      {fake_node, fake_node + " is not a VA-API device: "},
      {"/dev/null", "/dev/null is not a VA-API device: "},
      {(empty.path() / "renderD129").string(),
       "no render node at " + (empty.path() / "renderD129").string()},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(refusal(c.device), ::testing::StartsWith(c.starts)) << c.device;
  }
}

// Stands for an encoder: one frame of its name's bytes a picture, a keyframe after start();
// fails where it is told to.
class FakeEncoder final : public Encoder {
 public:
  struct Script {
    std::string name;
    int fail_on_picture = -1;  // counted from 0
    bool fail_rate = false;
    bool fail_drain = false;
    std::vector<uint64_t>* opened_at = nullptr;  // the bitrate of each opening
  };
  FakeEncoder(const Settings& settings, Script script) : script_(std::move(script)) {
    if (script_.opened_at != nullptr) {
      script_.opened_at->push_back(settings.bitrate);
    }
  }
  const std::string& name() const override { return script_.name; }
  void start() override { keyframe_ = true; }
  std::vector<EncodedFrame> encode(const Picture& picture) override {
    if (pictures_++ == script_.fail_on_picture) {
      throw Error(script_.name + " failed to encode a picture: Input/output error");
    }
    std::vector<EncodedFrame> out{{std::vector<uint8_t>(script_.name.begin(), script_.name.end()),
                                   picture.timestamp_us, keyframe_}};
    keyframe_ = false;
    return out;
  }
  void set_bitrate(uint64_t) override {
    if (script_.fail_rate) {
      throw Error(script_.name + " refused 1 bit/s");
    }
  }
  std::vector<EncodedFrame> drain() override {
    if (script_.fail_drain) {
      throw Error(script_.name + " failed to finish its pictures");
    }
    return {};
  }

 private:
  Script script_;
  int pictures_ = 0;
  bool keyframe_ = false;
};

OpenEncoder fake(FakeEncoder::Script script) {
  return [script](const Settings& settings) {
    return std::make_unique<FakeEncoder>(settings, script);
  };
}

std::string captured_log(const std::function<void()>& act) {
  setenv("SPDLOG_LEVEL", "info", 1);
  log::install_once();
  ::testing::internal::CaptureStdout();
  act();
  return ::testing::internal::GetCapturedStdout();
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// A hardware encoder that can't open leaves the software one, at INFO once for every opening
// that fails for that reason.
TEST(HardwareFirst, TheSoftwareEncoderOpensWhenTheHardwareOneCannot) {
  const OpenEncoder no_device = [](const Settings&) -> std::unique_ptr<Encoder> {
    throw Error("no video device: no render node in /dev/dri-test");
  };
  const std::string log = captured_log([&] {
    for (int i = 0; i < 3; ++i) {
      auto encoder = hardware_first({640, 360, 432'000}, no_device, fake({"software"}));
      EXPECT_EQ(encoder->name(), "software");
    }
  });
  EXPECT_EQ(count(log, "no hardware encoder; encoding in software"), 1) << log;
  EXPECT_EQ(count(log, "error=no video device: no render node in /dev/dri-test"), 1) << log;
  EXPECT_THAT(log, ::testing::HasSubstr(" info ")) << log;
}

// A hardware encoder failing on a picture, a rate or a drain gives way to a software encoder
// at the current rate, which codes that picture (a keyframe) and the ones after: no error
// reaches the caller, and the reason is logged once at WARN.
TEST(HardwareFirst, AFailureWhileRunningGivesWayToSoftwareWithoutAnError) {
  enum class Failing { picture, rate, drain };
  for (const Failing failing : {Failing::picture, Failing::rate, Failing::drain}) {
    std::vector<uint64_t> software_rates;
    FakeEncoder::Script hardware{"hardware-" + std::to_string(static_cast<int>(failing))};
    hardware.fail_on_picture = failing == Failing::picture ? 2 : -1;
    hardware.fail_rate = failing == Failing::rate;
    hardware.fail_drain = failing == Failing::drain;
    std::vector<std::string> coded_by;
    std::vector<bool> keyframes;
    const std::string log = captured_log([&] {
      for (int round = 0; round < 2; ++round) {
        auto encoder = hardware_first({640, 360, 432'000}, fake(hardware),
                                      fake({"software", -1, false, false, &software_rates}));
        encoder->start();
        std::vector<uint8_t> picture(640 * 360 * 3 / 2, 128);
        for (uint64_t i = 0; i < 4; ++i) {
          if (i == 2 && failing == Failing::rate) {
            encoder->set_bitrate(900'000);
          }
          if (i == 2 && failing == Failing::drain) {
            EXPECT_TRUE(encoder->drain().empty());
          }
          const auto frames = encoder->encode({picture.data(), 640, 360, 1000 * i});
          ASSERT_EQ(frames.size(), 1u);
          EXPECT_EQ(frames.front().timestamp_us, 1000 * i);
          if (round == 0) {
            coded_by.emplace_back(frames.front().data.begin(), frames.front().data.end());
            keyframes.push_back(frames.front().keyframe);
          }
        }
        EXPECT_EQ(encoder->name(), "software");
      }
    });
    const std::vector<std::string> expected = {hardware.name, hardware.name, "software",
                                               "software"};
    EXPECT_EQ(coded_by, expected);
    EXPECT_EQ(keyframes, (std::vector<bool>{true, false, true, false}));
    const uint64_t rate = failing == Failing::rate ? 900'000 : 432'000;
    EXPECT_EQ(software_rates, (std::vector<uint64_t>{rate, rate}));
    EXPECT_EQ(count(log, "hardware encoder failed; encoding in software"), 1) << log;
    EXPECT_EQ(count(log, "error=" + hardware.name), 1) << log;
    EXPECT_THAT(log, ::testing::HasSubstr(" warning ")) << log;
  }
}

// The software encoders are tried in order and the first that opens is the one used, with the
// settings it was asked for; one that can't open gives way to the next; when none opens, the last
// one's reason is what the caller sees.
TEST(FirstThatOpens, TriesInOrderAndTakesTheFirstThatOpens) {
  struct Case {
    const char* what;
    std::vector<bool> opens;  // per encoder, in order
    std::vector<int> tried;   // indices expected to be asked
    int used;                 // -1: none opened
  };
  const std::vector<Case> cases = {
      {"the first opens: the others are never asked", {true, true}, {0}, 0},
      {"the first can't open: the second is used", {false, true}, {0, 1}, 1},
      {"only the last opens", {false, false, true}, {0, 1, 2}, 2},
      {"none opens", {false, false}, {0, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> tried;
    std::vector<uint64_t> bitrates;
    std::vector<OpenEncoder> encoders;
    for (int i = 0; i < static_cast<int>(c.opens.size()); ++i) {
      encoders.push_back([&, i](const Settings& settings) -> std::unique_ptr<Encoder> {
        tried.push_back(i);
        bitrates.push_back(settings.bitrate);
        const std::string name = "encoder " + std::to_string(i);
        if (!c.opens[static_cast<std::size_t>(i)]) {
          throw Error(name + " can't open");
        }
        return std::make_unique<FakeEncoder>(settings, FakeEncoder::Script{name});
      });
    }
    const Settings settings{640, 360, 432'000};
    if (c.used < 0) {
      try {
        first_that_opens(settings, encoders);
        ADD_FAILURE() << "opened";
      } catch (const Error& e) {
        EXPECT_EQ(e.text(), "encoder " + std::to_string(c.opens.size() - 1) + " can't open");
      }
    } else {
      const auto encoder = first_that_opens(settings, encoders);
      EXPECT_EQ(encoder->name(), "encoder " + std::to_string(c.used));
    }
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(bitrates, std::vector<uint64_t>(c.tried.size(), 432'000));
  }
}

// The program's software encoder is libx264 where libavcodec has it, as on these machines.
TEST(FirstThatOpens, TheSoftwareEncoderIsLibx264WhereItOpens) {
  EXPECT_EQ(open_software_h264({640, 360, 432'000})->name(), "libx264");
}

}  // namespace
}  // namespace vellora::platform::encoder
