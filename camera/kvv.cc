// The plain functions of kvv.h over one KorvistaClient per handle.
//
// The client's operations take themselves to the event-loop thread (its own
// thread). What else touches the handle's client runs there too: its making
// and release, its configuration, and the handle's signal connections, made
// and cut between two emissions (the client raises its signals there): once
// kvv_disconnect or kvv_destroy returned, no slot of the handle runs any
// more. Without a runtime object no operation runs at all.
#include "camera/kvv.h"

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/CoreRegistration.h"
#include "camera/AudioOutput.h"
#include "camera/KorvistaClient.h"
#include "camera/LanDeviceCamera.h"
#include "camera/VideoDecoder.h"
#include "core/config/ConfigurationImpl.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/RunOnLoop.h"

// The configuration and client a handle owns, and the handle's connections
// to the client's signals (cut before the client is released).
struct _KorvistaClient {
  explicit _KorvistaClient(const std::string& serviceUrl)
      : configuration(std::make_shared<ConfigurationImpl>(serviceUrl, ConfigurationImpl::Profile::kCamera)),
        client(std::make_shared<KorvistaClient>(configuration)) {}

  bool startVideo(unsigned cameraId, bool low) { return client->startVideo(cameraId, low, std::string()); }
  bool sendCommand(unsigned cameraId, const std::string& command) {
    return client->sendCommand(cameraId, command, std::string());
  }

  std::shared_ptr<ConfigurationImpl> configuration;
  std::shared_ptr<KorvistaClient> client;
  std::vector<boost::signals2::scoped_connection> connections;  // loop thread
  // The load kvv_create starts may report before the caller's
  // kvv_setCallbacks reaches the loop: its statuses wait here, the latest
  // per camera, until then (loop thread).
  std::vector<std::pair<unsigned, bool>> heldChecks;
  bool callbacksSet = false;  // loop thread
};

namespace {

// Orders the making and ending of the runtime object.
std::mutex& processLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::shared_ptr<GlobalEnv> runtimeObject() {
  try {
    return GlobalEnv::getInstance();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void runOnLoop(const std::function<void()>& work) {
  runOnLoopAndWait(false, [&work] {
    work();
    return true;
  });
}

void forwardConnCheckStatus(_kvv* handle, unsigned cameraId, bool ok) {
  _KorvistaClient* client = handle->client;
  if (client && !client->callbacksSet) {
    auto& held = client->heldChecks;
    held.erase(std::remove_if(held.begin(), held.end(), [cameraId](const auto& c) { return c.first == cameraId; }),
               held.end());
    held.emplace_back(cameraId, ok);
    return;
  }
  if (handle->connCheckCallback) handle->connCheckCallback(handle->context, cameraId, ok);
}

void forwardVideoFrame(_kvv* handle, const std::string& picture, unsigned cameraId) {
  if (handle->videoFrameCallback) {
    handle->videoFrameCallback(handle->context, cameraId, picture.data(), static_cast<unsigned>(picture.size()));
  }
}

void forwardMiniature(_kvv* handle, const std::string& picture, unsigned cameraId) {
  if (handle->miniatureCallback) {
    handle->miniatureCallback(handle->context, cameraId, picture.data(), static_cast<unsigned>(picture.size()));
  }
}

void forwardSendCommandResult(_kvv* handle, const std::string& tag, bool ok) {
  if (handle->sendCommandResultCallback) handle->sendCommandResultCallback(handle->context, tag.c_str(), ok);
}

void forwardError(_kvv* handle, const std::string& text, unsigned cameraId) {
  if (handle->errorCallback) handle->errorCallback(handle->context, cameraId, text.c_str());
}

void connectSlots(_kvv* handle) {
  KorvistaClient& client = *handle->client->client;
  auto& connections = handle->client->connections;
  connections.emplace_back(client.getConnCheckStatusSignal().connect(
      [handle](unsigned id, bool ok) { forwardConnCheckStatus(handle, id, ok); }));
  connections.emplace_back(client.getNextVideoFrameSignal().connect(
      [handle](const std::string& picture, unsigned id, ImageType) { forwardVideoFrame(handle, picture, id); }));
  connections.emplace_back(client.getSendCommandResultSignal().connect(
      [handle](const std::string& tag, bool ok) { forwardSendCommandResult(handle, tag, ok); }));
  connections.emplace_back(client.getErrorSignal().connect(
      [handle](const std::string& text, unsigned id) { forwardError(handle, text, id); }));
  connections.emplace_back(client.getMiniatureSignal().connect(
      [handle](const std::string& picture, unsigned id) { forwardMiniature(handle, picture, id); }));
}

// Gives the statuses held until the first kvv_setCallbacks to its slot
// (loop thread).
void releaseHeldChecks(_kvv* handle) {
  _KorvistaClient* client = handle->client;
  if (!client || client->callbacksSet) return;
  client->callbacksSet = true;
  std::vector<std::pair<unsigned, bool>> held;
  held.swap(client->heldChecks);
  for (const auto& check : held) forwardConnCheckStatus(handle, check.first, check.second);
}

// Cuts the handle's connections and drops what they held; with no runtime
// object no slot can run.
void disconnectSlots(_kvv* handle) {
  if (!handle->client) return;
  runOnLoop([handle] {
    handle->client->connections.clear();
    handle->client->heldChecks.clear();
  });
  handle->client->connections.clear();
  handle->client->heldChecks.clear();
}

// The registrations add nothing when run again; a runtime object is made
// only when none exists (the first create, the first after a terminate).
void startProcess() {
  std::lock_guard<std::mutex> lock(processLock());
  registerLanDeviceCamera();
  registerMJPEGClient();
  registerMPEG4Client();
  registerSnapshotClient();
  registerAudioOutputs();
  createCoreRuntime();
}

}  // namespace

extern "C" {

_kvv* kvv_create(void* context, const char* serviceUrl, const char* sessionId) {
  try {
    startProcess();
    std::string url = serviceUrl ? serviceUrl : "";
    std::string session = sessionId ? sessionId : "";
    auto* handle = new _kvv{};
    handle->context = context;
    bool made = runOnLoopAndWait(false, [handle, &url] {
      handle->client = new _KorvistaClient(url);
      connectSlots(handle);
      return true;
    });
    if (!made) {
      delete handle->client;
      delete handle;
      return nullptr;
    }
    handle->client->configuration->load(session, "camera");
    return handle;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void kvv_setCallbacks(_kvv* handle, KvvConnCheckCallback connCheck, KvvImageCallback videoFrame,
                      KvvImageCallback miniature, KvvCommandResultCallback sendCommandResult,
                      KvvErrorCallback error) {
  auto fill = [=] {
    handle->connCheckCallback = connCheck;
    handle->videoFrameCallback = videoFrame;
    handle->miniatureCallback = miniature;
    handle->sendCommandResultCallback = sendCommandResult;
    handle->errorCallback = error;
  };
  // Without a runtime object no slot can run: filled on this thread.
  if (!runOnLoopAndWait(false, [&fill, handle] {
        fill();
        releaseHeldChecks(handle);
        return true;
      })) {
    fill();
  }
}

void kvv_reconfigure(_kvv* handle, const char* sessionId) {
  std::string session = sessionId ? sessionId : "";
  runOnLoop([handle, &session] { handle->client->configuration->load(session, "camera"); });
}

void kvv_disconnect(_kvv* handle) {
  disconnectSlots(handle);
  handle->client->client->stop();
}

void kvv_terminate(_kvv* /*handle*/) {
  try {
    std::lock_guard<std::mutex> lock(processLock());
    GlobalEnv::destroy();
  } catch (const std::exception&) {
  }
}

void kvv_destroy(_kvv* handle) {
  if (!handle || !handle->client) {
    delete handle;
    return;
  }
  disconnectSlots(handle);
  // A running client would keep itself alive through its decoders and
  // timers, streaming for no one.
  handle->client->client->stop();
  // The client's handlers may still hold it on the loop; releasing our
  // references there keeps its last release off this thread's path.
  _KorvistaClient* client = handle->client;
  handle->client = nullptr;
  if (client) {
    bool released = runOnLoopAndWait(false, [client] {
      delete client;
      return true;
    });
    if (!released) delete client;
  }
  delete handle;
}

bool kvv_startVideo(_kvv* handle, unsigned cameraId, bool low) {
  return handle->client->startVideo(cameraId, low);
}

void kvv_stopVideo(_kvv* handle, unsigned cameraId) {
  handle->client->client->stopVideo(cameraId);
}

bool kvv_getSingleImage(_kvv* handle, unsigned cameraId, bool low, float interval) {
  return handle->client->client->getSingleImage(cameraId, low, interval);
}

bool kvv_getMiniature(_kvv* handle, unsigned cameraId) {
  // The client's own answer is true even without a runtime object.
  return runOnLoopAndWait(false, [handle, cameraId] { return handle->client->client->getMiniature(cameraId); });
}

void kvv_sendControlCommand(_kvv* handle, unsigned cameraId, const char* command) {
  std::string word = command ? command : "";
  handle->client->sendCommand(cameraId, word);
}

uint32_t kvv_getTransferredBytes(_kvv* /*handle*/) {
  std::shared_ptr<GlobalEnv> env = runtimeObject();
  return env ? static_cast<uint32_t>(env->getTrafficTotal()) : 0;
}

}  // extern "C"
