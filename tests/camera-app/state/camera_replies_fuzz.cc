// The service's replies a camera reads, from any bytes: the camera list's
// entries, the settings reply (then a save built on it) and the recording
// status reply. No reply shape may crash the camera model.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Value.h"
#include "camera-app/state/CameraObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<platform::Value> reply =
      platform::Value::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  // As a camera list: every entry of "devices", or the reply itself.
  const platform::Value devices = reply->get("devices").value_or(platform::Value::array());
  auto camera = CameraObject::fromDictionary(*reply, {});
  for (size_t i = 0; i < devices.size() && i < 16; i++)
    if (auto listed = CameraObject::fromDictionary(*devices.at(i), {})) camera = listed;
  if (!camera) camera = CameraObject::fromDictionary(*platform::Value::parse(R"({"lanDeviceId":1})"), {});
  // As a settings reply, then the save that would be sent on it.
  camera->getDetailsResult(reply);
  camera->setAlarmHourlyLimit(camera->alarmHourlyLimit());
  camera->save(false);
  (void)camera->alarmVideoDurationAsText();
  for (const ScheduleBlockData& block : camera->scheduleBlocks()) (void)block.weekdaysParam();
  // As a status reply: camera id to its recording and light states.
  for (const std::string& key : reply->keys()) {
    const platform::Value state = reply->get(key).value_or(platform::Value());
    if (auto recording = state.getBool("recording")) camera->updateRecordingStatus(*recording);
    if (auto light = state.getBool("illumination")) camera->updateIlluminationStatus(*light);
  }
  return 0;
}
