// The peers of the MPEG-4/H.264 decoder's benchmarks: the runtime object
// with the decoders registered, the simulated camera that serves the
// preview's snapshots, the simulated RTSP camera, and a direct tunnel.
#ifndef BENCH_CAMERA_BENCH_PEERS_H_
#define BENCH_CAMERA_BENCH_PEERS_H_

#include <json/json.h>

#include <memory>

#include "core/CoreRegistration.h"
#include "camera/LanDeviceCamera.h"
#include "camera/VideoDecoder.h"
#include "core/config/GatewayClient.h"
#include "core/config/JsonRead.h"
#include "core/runtime/GlobalEnv.h"
#include "support/camera_server.h"
#include "support/rtsp_camera.h"
#include "support/test_configuration.h"
#include "core/tunnel/TunnelRegistry.h"

struct CameraBenchPeers {
  CameraBenchPeers() {
    createCoreRuntime();
    registerMPEG4Client();
  }

  // Starts the cameras and makes the tunnel; false when a camera did not
  // come up.
  bool start() {
    // The snapshot camera passes RTSP over HTTP on to the RTSP camera.
    Json::Value v;
    ok = rtsp.start() && jsonread::parse(testsupport::CameraServer::kRecord, &v);
    v["videoStreamParams"]["rtspPort"] = rtsp.port();
    ok = ok && snapshots.start(Json::writeString(Json::StreamWriterBuilder(), v));
    cameraRecord = v;
    auto config = std::make_shared<testsupport::TestConfiguration>("SESSION-OWNER");
    auto none = std::make_shared<GatewayClient>();
    config->setGatewayClient(none);
    tunnel = TunnelRegistry::instance().Create("TunnelViaDirect", config, none, nullptr);
    return ok;
  }

  // The record of the snapshot camera; its low stream (which the relay
  // reads when started low) is its own RTSP over HTTP of mount.
  std::shared_ptr<LanDeviceCamera> record(const std::string& mount = testsupport::RtspCamera::kH264) const {
    Json::Value v = testsupport::CameraServer::clientRecord(cameraRecord, snapshots.port(),
                                                            testsupport::CameraServer::kViewerUser,
                                                            testsupport::CameraServer::kViewerPass);
    v["videoStreamParams"]["pathLowRTSPOverHTTPGET"] = mount.substr(1);
    auto camera = std::make_shared<LanDeviceCamera>("camera", std::make_shared<GatewayClient>(), v);
    camera->nativeRtspOverHttp = true;
    return camera;
  }

  testsupport::CameraServer snapshots;
  testsupport::RtspCamera rtsp;
  Json::Value cameraRecord;
  std::shared_ptr<Tunnel> tunnel;
  bool ok = false;
};

#endif  // BENCH_CAMERA_BENCH_PEERS_H_
