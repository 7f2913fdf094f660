/*
 * Lists the audio inputs and shapes them into the answer for the interface. The listing itself
 * runs on a pool worker; its result is then narrowed to one host and sorted, and a standard
 * exception on the way becomes text in the answer.
 */
#include "voice/devices/devices.hpp"

#include <algorithm>
#include <exception>

#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"

namespace vellora::voice {

json::Value MicrophoneInfo::to_json() const {
  return json::Value::object({{"id", id}, {"name", name}, {"default", is_default}});
}

json::Value DeviceList::to_json() const {
  json::Value list = json::Value::array();
  for (const auto& device : devices)
    list.push_back(device.to_json());
  // The interface reads `error` on every answer: null when the listing worked.
  return json::Value::object(
      {{"devices", std::move(list)}, {"error", error ? json::Value(*error) : json::Value()}});
}

std::vector<MicrophoneInfo> microphone_list(
    const std::vector<platform::audio::InputDevice>& found) {
  std::optional<std::string> host;
  // The first default device alone decides the host, so a second default on another host is
  // filtered out below.
  for (const auto& device : found) {
    if (device.is_default) {
      host = device.host;
      break;
    }
  }
  std::vector<MicrophoneInfo> kept;
  for (const auto& device : found) {
    if (!host || device.host == *host)
      kept.push_back({device.id, device.name, device.is_default});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const MicrophoneInfo& a, const MicrophoneInfo& b) {
    if (a.is_default != b.is_default)
      return a.is_default;
    return a.name < b.name;
  });
  return kept;
}

async::Task<std::vector<platform::audio::InputDevice>> list_inputs(
    std::shared_ptr<platform::audio::Devices> devices) {
  // The callable holds its own reference, which keeps the devices alive on the worker whatever
  // happens to the waiting coroutine.
  auto listing = [devices]() -> std::vector<platform::audio::InputDevice> {
    // An Error already carries its reason and passes unchanged; other standard exceptions gain the
    // context.
    try {
      return devices->list_inputs();
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      throw with_context("audio host thread failed", e);
    }
  };
  co_return co_await async::run_blocking(std::move(listing));
}

async::Task<DeviceList> list_microphones(std::shared_ptr<platform::audio::Devices> devices) {
  DeviceList answer;
  try {
    answer.devices = microphone_list(co_await list_inputs(std::move(devices)));
  } catch (const std::exception& e) {
    answer.devices.clear();
    answer.error = "Couldn't list microphones: " + error_text(e);
  }
  co_return answer;
}

}  // namespace vellora::voice
