/*
 * Makes video decoders by string key through the shared registry and checks which class comes
 * back, which arguments its constructor got and what an unknown key does. The decoders defined
 * here keep their arguments in public members, so a test can compare them after a cast. Their
 * registrations are function-local statics, made when a test first runs. The real decoders are
 * only created and asked for their name, device id and audio controls, never started.
 */
#include "camera/VideoDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "camera/LanDeviceCamera.h"
#include "core/config/JsonRead.h"
#include "core/registry/exception.h"

namespace {

// Records what the registry handed to its constructor.
class ProbeDecoder : public VideoDecoder, public std::enable_shared_from_this<ProbeDecoder> {
 public:
  // The parameters shadow the members of the same names: inside each pair of parentheses the name
  // means the parameter, which is moved into the member.
  ProbeDecoder(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel,
               std::shared_ptr<VideoDecoderCallback> callback)
      : camera(std::move(camera)), tunnel(std::move(tunnel)), callback(std::move(callback)) {}
  bool start(bool low) override {
    low_ = low;
    return true;
  }
  // Dropping the callback is the visible effect by which a test can tell that stop reached this
  // object.
  void stop() override { callback.reset(); }
  // Without a camera the id is 0.
  unsigned getDeviceId() override { return camera ? camera->id : 0; }
  bool isLowResolution() override { return low_; }
  std::string name() const override { return "ProbeVideoDecoder"; }

  std::shared_ptr<LanDeviceCamera> camera;
  std::shared_ptr<Tunnel> tunnel;
  std::shared_ptr<VideoDecoderCallback> callback;

 private:
  bool low_ = false;
};

// Being a ProbeDecoder too, it also passes a dynamic_cast to that class, so only its name tells
// the two apart.
class OtherDecoder : public ProbeDecoder {
 public:
  using ProbeDecoder::ProbeDecoder;
  std::string name() const override { return "OtherVideoDecoder"; }
};

class NullCallback : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string, ImageType) override {}
  void onError(std::shared_ptr<VideoDecoder>, std::string) override {}
};

class CountingCallback : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string, ImageType) override { ++events; }
  void onError(std::shared_ptr<VideoDecoder>, std::string) override { ++events; }
  // One counter takes frames and errors alike, so zero means that neither kind was reported.
  std::atomic<int> events{0};
};

// The record holds the id alone; its 12 is what the getDeviceId checks expect.
std::shared_ptr<LanDeviceCamera> camera() {
  Json::Value record;
  EXPECT_TRUE(jsonread::parse(R"({"lanDeviceId":12})", &record));
  return std::make_shared<LanDeviceCamera>("camera", std::make_shared<GatewayClient>(), record);
}

TEST(VideoDecoderRegistryTest, MakesTheClassRegisteredUnderTheKeyWithItsThreeArguments) {
  static VideoDecoderRegistra<ProbeDecoder> probe("test-probe");
  static VideoDecoderRegistra<OtherDecoder> second("test-probe");  // the first registration stays
  auto cam = camera();
  auto callback = std::make_shared<NullCallback>();
  std::shared_ptr<VideoDecoder> decoder = VideoDecoderRegistry::instance().Create("test-probe", cam, nullptr, callback);
  auto* probeDecoder = dynamic_cast<ProbeDecoder*>(decoder.get());
  ASSERT_NE(probeDecoder, nullptr);
  EXPECT_EQ(decoder->name(), "ProbeVideoDecoder");
  EXPECT_EQ(probeDecoder->camera, cam);
  EXPECT_EQ(probeDecoder->callback, callback);
  EXPECT_EQ(decoder->getDeviceId(), 12u);
  // The decoder may hand itself to callbacks.
  EXPECT_EQ(probeDecoder->shared_from_this().get(), probeDecoder);
  EXPECT_TRUE(decoder->start(true));
  EXPECT_TRUE(decoder->isLowResolution());
  decoder->stop();
  EXPECT_EQ(probeDecoder->callback, nullptr);
}

TEST(VideoDecoderRegistryTest, NamesNobodyRegisteredRaise) {
  // Registered here as well, so that the near misses below have a key to miss even when this test
  // runs alone. They differ from it by a capital letter and a trailing blank, which shows that
  // keys are matched exactly.
  static VideoDecoderRegistra<ProbeDecoder> probe("test-probe");
  const char* names[] = {"mjpeg", "Test-probe", "test-probe ", "", "snapshot.", "png", "h264", "Mpeg4"};
  for (const char* name : names) {
    EXPECT_THROW(VideoDecoderRegistry::instance().Create(name, camera(), nullptr, std::make_shared<NullCallback>()),
                 papa::unregistered_creator)
        << "'" << name << "'";
  }
}

// Each decoder's keys and the name its class answers, whatever key made
// it. Registration functions may be called again; that adds nothing. The
// audio controls of a decoder without audio reach nobody.
TEST(VideoDecoderRegistryTest, TheDecodersKeysMakeTheirClasses) {
  struct Row {
    const char* key;
    const char* name;
    void (*registration)();
  };
  const Row rows[] = {
      // The snapshot decoder.
      {"SnapshotVideoDecoder", "SnapshotVideoDecoder", registerSnapshotClient},
      {"snapshot", "SnapshotVideoDecoder", registerSnapshotClient},
      // The MPEG-4/H.264 decoder.
      {"MPEG4Client", "MPEG4VideoDecoder", registerMPEG4Client},
      {"MPEG4", "MPEG4VideoDecoder", registerMPEG4Client},
      {"H264", "MPEG4VideoDecoder", registerMPEG4Client},
  };
  for (const Row& row : rows) {
    row.registration();
    row.registration();
    auto callback = std::make_shared<CountingCallback>();
    std::shared_ptr<VideoDecoder> decoder =
        VideoDecoderRegistry::instance().Create(row.key, camera(), nullptr, callback);
    ASSERT_NE(decoder, nullptr) << row.key;
    EXPECT_EQ(decoder->name(), row.name) << row.key;
    EXPECT_EQ(decoder->getDeviceId(), 12u) << row.key;
    decoder->mute(true);
    decoder->setVolume(0.25f);
    EXPECT_EQ(callback->events.load(), 0) << row.key;
  }
}

}  // namespace
