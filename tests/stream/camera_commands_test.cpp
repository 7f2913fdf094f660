// The camera commands through the dispatcher, live and not live, and the camera list.
#include "stream/camera_commands.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "platform/camera/fake.hpp"
#include "platform/http/fake.hpp"
#include "stream/commands.hpp"
#include "stream/handle.hpp"
#include "support/commands.hpp"

namespace vellora::stream {
namespace {

using vellora::testing::Answer;
using vellora::testing::NoEvents;

// Starts with nobody live; a test calls go_live() when it needs a session. The script is shared
// with the fake cameras in the hooks, so a test can change the devices or the listing error after
// the commands are attached.
class CameraCommands : public ::testing::Test {
 protected:
  CameraCommands() {
    log::install_once();
    auto hooks = std::make_shared<LiveHooks>();
    hooks->camera.cameras = platform::camera::fake_cameras(script);
    stream::attach_commands(dispatcher, std::move(hooks));
  }

  Answer call(std::string name, std::string payload = "{}") {
    return vellora::testing::call(dispatcher, std::move(name), std::move(payload));
  }

  // A live session with a stream handle whose switches the commands write.
  std::shared_ptr<StreamHandle> go_live() {
    // The session is put straight into the state, without any service. It shares this handle with
    // the test, which reads from it what the commands have written.
    auto handle = std::make_shared<StreamHandle>();
    LiveSession session;
    session.id = "s1";
    session.stream = handle;
    *state.live.try_lock().value() = std::move(session);
    return handle;
  }

  // The order matters: app refers to the four members before it, and the dispatcher refers to app.
  // The script is declared last but is ready in time, because the constructor's body runs after
  // the members are made.
  async::Runtime runtime{2};
  app::AppState state;
  NoEvents events;
  platform::http::FakeTransport http;
  app::App app{state, runtime, events, http};
  app::Dispatcher dispatcher{app};
  std::shared_ptr<platform::camera::FakeCameraScript> script =
      std::make_shared<platform::camera::FakeCameraScript>();
};

TEST_F(CameraCommands, NotLiveTheSwitchesAnswerNullAndChangeNothing) {
  // For the device, a name, null and a missing argument are all accepted.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"set_camera", R"({"enabled":true})"},
           {"set_camera_device", R"({"device":"fake-0"})"},
           {"set_camera_device", R"({"device":null})"},
           {"set_camera_device", "{}"}}) {
    EXPECT_EQ(call(name, args), (Answer{true, "null"})) << name << " " << args;
  }
}

TEST_F(CameraCommands, LiveTheSwitchesWakeTheStreamOnlyOnAChange) {
  auto handle = go_live();
  // Taken out of the session while the lock is held. The guard is a temporary that ends with this
  // statement, so the commands below can take the lock themselves.
  auto device = state.live.try_lock().value()->value().camera_device;
  const auto controls_start = handle->controls->version();

  EXPECT_EQ(call("set_camera", R"({"enabled":true})"), (Answer{true, "null"}));
  EXPECT_EQ(call("set_camera", R"({"enabled":true})"), (Answer{true, "null"}));
  EXPECT_TRUE(handle->controls->get().camera);
  // Two calls but one step of the version: writing the value already held does not count as a
  // change, so the stream is not woken for nothing.
  EXPECT_EQ(handle->controls->version(), controls_start + 1);
  EXPECT_FALSE(handle->controls->get().paused);

  // From here the version moves by 0 for null on the default, by 1 for the two calls with "x", and
  // by 1 for the return to null, which ends at device_start + 2.
  const auto device_start = device->version();
  call("set_camera_device", R"({"device":null})");  // the default was chosen already
  EXPECT_EQ(device->version(), device_start);
  call("set_camera_device", R"({"device":"x"})");
  call("set_camera_device", R"({"device":"x"})");
  EXPECT_EQ(device->version(), device_start + 1);
  EXPECT_EQ(device->get(), std::optional<std::string>("x"));
  call("set_camera_device", R"({"device":null})");
  EXPECT_EQ(device->version(), device_start + 2);
  EXPECT_EQ(device->get(), std::nullopt);
}

TEST_F(CameraCommands, AMistypedArgumentIsRefusedBeforeAnythingChanges) {
  auto handle = go_live();
  // Unlike the device, where null and absence mean the default, this switch needs a real boolean:
  // a string, nothing at all and null are each refused with a message naming the argument and the
  // command.
  for (const char* args : {R"({"enabled":"yes"})", "{}", R"({"enabled":null})"}) {
    const Answer answer = call("set_camera", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_NE(answer.text.find("invalid args `enabled` for command `set_camera`"),
              std::string::npos)
        << answer.text;
  }
  // A device may be text or null, but not a number.
  EXPECT_FALSE(call("set_camera_device", R"({"device":7})").ok);
  EXPECT_FALSE(handle->controls->get().camera);
}

TEST_F(CameraCommands, TheListsErrorIsNullUnlessTheListingFailed) {
  // The script already holds fake-0, so this is the second entry. Its name checks that quotes are
  // escaped in the answer while the accented letter is passed on as it is.
  script->devices.push_back({"fake-1", "Caméra \"deux\""});
  EXPECT_EQ(call("list_cameras"),
            (Answer{true, R"({"devices":[{"id":"fake-0","name":"Test camera"},)"
                          R"({"id":"fake-1","name":"Caméra \"deux\""}],"error":null})"}));
  // Having no cameras is not an error: the list is empty and the error stays null.
  script->devices.clear();
  EXPECT_EQ(call("list_cameras"), (Answer{true, R"({"devices":[],"error":null})"}));
  // A failed listing still answers as a success, with an empty list and the reason in "error", so
  // the caller has to look at that field.
  script->list_error = "the video devices can't be read";
  EXPECT_EQ(call("list_cameras"),
            (Answer{true, R"({"devices":[],"error":"Couldn't list cameras: the video devices )"
                          R"(can't be read"})"}));
}

}  // namespace
}  // namespace vellora::stream
