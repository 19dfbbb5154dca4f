/*
 * Checks how a camera record parses its MAC text, and how the container that collects such records
 * treats duplicates and the discoverers reporting to it. The container tests give it a listener
 * that records callbacks and discoverers that count their releases, so both effects show as plain
 * values. Discoverers are registered as started, then reported finished or stopped; their release
 * comes later, from a clear or from the container's destruction.
 */
#include "camera/CameraInformationContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Camera = CameraDiscoverer::Camera;
using Mac = CameraDiscoverer::Mac;

TEST(CameraMacTextTest, ParsesSixGroupsOfOneOrTwoDigits) {
  struct Case {
    const char* text;
    bool parses;
    Mac mac;
  };
  // The tail of the sixth group decides the close cases. After two digits the rest is ignored, so
  // "5eZZ" gives 0x5e; after one digit a blank, a tab or the end of the text gives 0x05, but "5x"
  // fails.
  const Case cases[] = {
      {"00:1a:2B:3c:4d:5e", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"0:1a:2b:3c:4d:5e", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"FF:fe:0:a:B:c", true, {0xff, 0xfe, 0x00, 0x0a, 0x0b, 0x0c}},
      {"00:1a:2b:3c:4d:5 ", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x05}},
      {"00:1a:2b:3c:4d:5\t", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x05}},
      {"00:1a:2b:3c:4d:5", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x05}},
      {"00:1a:2b:3c:4d:5e:77", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"00:1a:2b:3c:4d:5eZZ", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"00:1a:2b:3c:4d:5x", false, {}},
      {"00-1a-2b-3c-4d-5e", false, {}},
      {"001a2b3c4d5e", false, {}},
      {"00:1a:2b:3c:4d", false, {}},
      {"00:1a:2b:3c:4d:", false, {}},
      {"00:1a:2b::4d:5e", false, {}},
      {"100:1a:2b:3c:4d:5e", false, {}},
      {" 00:1a:2b:3c:4d:5e", false, {}},
      {"g0:1a:2b:3c:4d:5e", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    if (!c.parses) {
      // The message is checked as well as the type, and ADD_FAILURE is reached only if the
      // constructor returns.
      try {
        Camera camera(c.text);
        ADD_FAILURE() << "parsed";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot convert mac address");
      }
      continue;
    }
    Camera camera(c.text);
    EXPECT_EQ(camera.mac, c.mac);
    EXPECT_EQ(camera.name, "");
    EXPECT_EQ(camera.address, 0u);
  }
}

// A discoverer stand-in: the system has no discoverer class, only the
// interface the container holds.
class Discoverer : public CameraDiscoverer {
 public:
  // Counts instead of deleting, so a test can still read the object after the container has let go
  // of it.
  void release() override { ++released; }
  int released = 0;
};

class Listener : public CameraInformationContainer::Callback {
 public:
  void informationChanged(CameraInformationContainer* container) override { calls.push_back(container); }
  std::vector<CameraInformationContainer*> calls;
};

std::unique_ptr<Camera> camera(const char* mac, const char* name) {
  auto c = std::make_unique<Camera>(mac);
  c->name = name;
  return c;
}

TEST(CameraInformationContainerTest, KeepsTheFirstRecordOfAMac) {
  Listener listener;
  CameraInformationContainer container(&listener);
  container.addCamera(camera("00:1a:2b:3c:4d:5e", "first"));
  // Parses to the same six bytes as the first text, so it counts as a duplicate: three adds leave
  // two cameras, and the name stays "first".
  container.addCamera(camera("0:1A:2b:3c:4d:5e", "second"));
  container.addCamera(camera("00:1a:2b:3c:4d:5f", "other"));
  EXPECT_EQ(container.cameraCount(), 2u);
  const Camera* found = container.findCamera(Camera("00:1a:2b:3c:4d:5e"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "first");
  EXPECT_EQ(container.findCamera(Camera("00:1a:2b:3c:4d:60")), nullptr);
  container.clear();
  EXPECT_EQ(container.cameraCount(), 0u);
  EXPECT_EQ(container.findCamera(Camera("00:1a:2b:3c:4d:5e")), nullptr);
  EXPECT_TRUE(listener.calls.empty());
}

// A container with three discoverers running.
class ContainerWithDiscoverersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container = std::make_unique<CameraInformationContainer>(&listener);
    for (Discoverer* d : {&a, &b, &c}) container->discovererStarted(d);
  }

  // Members are destroyed in reverse order, so the container goes first, while the listener and
  // discoverers it points to still exist.
  Listener listener;
  Discoverer a, b, c;
  std::unique_ptr<CameraInformationContainer> container;
};

TEST_F(ContainerWithDiscoverersTest, OnlyTheLastRunningDiscovererToEndCallsBack) {
  // Finishing and stopping both take a discoverer off the running ones: three become one here, and
  // the end of c makes the single call.
  container->discovererFinished(&a);
  container->discovererStopped(&b);
  EXPECT_TRUE(listener.calls.empty());
  container->discovererFinished(&c);
  ASSERT_EQ(listener.calls.size(), 1u);
  EXPECT_EQ(listener.calls[0], container.get());

  // Finished ones go with clear; cameras too.
  container->addCamera(camera("00:1a:2b:3c:4d:5e", "cam"));
  container->clear();
  EXPECT_EQ(a.released + b.released + c.released, 3);
  container->clear();
  // A second clear releases nothing more, since the first one dropped the discoverers it released.
  EXPECT_EQ(a.released + b.released + c.released, 3);
  EXPECT_EQ(container->cameraCount(), 0u);

  // A stop with none other running calls back as well.
  container->discovererStarted(&a);
  container->discovererStopped(&a);
  EXPECT_EQ(listener.calls.size(), 2u);
  container.reset();
  // Once by the first clear and once by the destruction, because a was started again in between.
  EXPECT_EQ(a.released, 2);
  EXPECT_EQ(b.released, 1);
  EXPECT_EQ(c.released, 1);
}

TEST_F(ContainerWithDiscoverersTest, DestructionReleasesEveryDiscovererWithoutCallingBack) {
  // Leaves a and c running, so destruction meets both finished and running discoverers and must
  // release each exactly once.
  container->discovererFinished(&b);
  container->addCamera(camera("00:1a:2b:3c:4d:5e", "cam"));
  EXPECT_TRUE(listener.calls.empty());
  container.reset();
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_EQ(a.released, 1);
  EXPECT_EQ(b.released, 1);
  EXPECT_EQ(c.released, 1);
}

}  // namespace
