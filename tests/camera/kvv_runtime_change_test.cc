// A handle released after its runtime object was replaced. The bridge
// disconnects and terminates when the application leaves the foreground;
// were its release (kvv_destroy) late, it would come after the next
// kvv_create, on the new runtime object. The old handle's teardown must
// leave the new handle's client alone: the camera still becomes ready and
// streams, and the old handle's callbacks stay silent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "camera/kvv.h"
#include "support/camera_server.h"
#include "support/homenet.h"

namespace testsupport {
namespace {

constexpr unsigned kKvvCamera = 12;
constexpr const char* kKvvSession = "SESSION-OWNER";
constexpr std::chrono::seconds kKvvPatience(30);

// What one handle's callbacks reported (loop thread), read by the test.
struct HandleEvents {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  int pictures = 0;
  int calls = 0;  // every callback of any kind
  // Run once, on the loop thread, when the camera's first ready arrives.
  std::function<void()> atFirstReady;

  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kKvvPatience, pred);
  }
};

void onKvvCheck(void* context, unsigned cameraId, bool ok) {
  auto* events = static_cast<HandleEvents*>(context);
  std::function<void()> first;
  {
    std::lock_guard<std::mutex> lock(events->mutex);
    ++events->calls;
    if (cameraId == kKvvCamera && ok && !events->ready) {
      events->ready = true;
      first.swap(events->atFirstReady);
    }
  }
  if (first) first();
  events->changed.notify_all();
}

void onKvvPicture(void* context, unsigned cameraId, const char*, unsigned length) {
  auto* events = static_cast<HandleEvents*>(context);
  {
    std::lock_guard<std::mutex> lock(events->mutex);
    ++events->calls;
    if (cameraId == kKvvCamera && length > 0) ++events->pictures;
  }
  events->changed.notify_all();
}

void onKvvError(void* context, unsigned, const char*) {
  auto* events = static_cast<HandleEvents*>(context);
  std::lock_guard<std::mutex> lock(events->mutex);
  ++events->calls;
}

class KvvRuntimeChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.startWithText(CameraServer::homenetScenario(kKvvCamera))) << net_.output();
  }
  void TearDown() override { kvv_terminate(nullptr); }

  _kvv* create(HandleEvents* events) {
    _kvv* handle = kvv_create(events, net_.serviceBaseUrl().c_str(), kKvvSession);
    if (handle) kvv_setCallbacks(handle, &onKvvCheck, &onKvvPicture, nullptr, nullptr, &onKvvError);
    return handle;
  }

  HomeNet net_;
};

// When the old handle goes: right after the new create (the new client's
// configuration still loading), or from the new client's own ready report
// (its tunnel up, on its loop thread).
enum class OldRelease { kAfterCreate, kAtNewReady };

struct ReleaseCase {
  const char* name;
  OldRelease when;
};

TEST_F(KvvRuntimeChangeTest, AnOldHandleReleasedOnTheNewRuntimeLeavesTheNewClientStreaming) {
  const ReleaseCase cases[] = {{"after the new create", OldRelease::kAfterCreate},
                               {"at the new client's ready report", OldRelease::kAtNewReady}};
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandleEvents oldEvents;
    _kvv* old = create(&oldEvents);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(oldEvents.waitFor([&] { return oldEvents.ready; }));
    ASSERT_TRUE(kvv_startVideo(old, kKvvCamera, true));
    ASSERT_TRUE(oldEvents.waitFor([&] { return oldEvents.pictures > 0; }));
    // The bridge's disconnect: the client stops, the runtime object ends.
    kvv_disconnect(old);
    kvv_terminate(old);
    const int oldCalls = [&] {
      std::lock_guard<std::mutex> lock(oldEvents.mutex);
      return oldEvents.calls;
    }();

    HandleEvents newEvents;
    std::mutex releasedMutex;
    bool released = false;
    if (c.when == OldRelease::kAtNewReady) {
      newEvents.atFirstReady = [&] {
        kvv_destroy(old);
        std::lock_guard<std::mutex> lock(releasedMutex);
        released = true;
      };
    }
    _kvv* fresh = create(&newEvents);
    ASSERT_NE(fresh, nullptr);
    if (c.when == OldRelease::kAfterCreate) {
      kvv_destroy(old);
      released = true;
    }
    ASSERT_TRUE(newEvents.waitFor([&] { return newEvents.ready; }));
    {
      std::lock_guard<std::mutex> lock(releasedMutex);
      ASSERT_TRUE(released);
    }
    ASSERT_TRUE(kvv_startVideo(fresh, kKvvCamera, true));
    EXPECT_TRUE(newEvents.waitFor([&] { return newEvents.pictures >= 3; })) << newEvents.pictures << " pictures";
    {
      std::lock_guard<std::mutex> lock(oldEvents.mutex);
      EXPECT_EQ(oldEvents.calls, oldCalls) << "the old handle's callbacks ran after its disconnect";
    }
    kvv_disconnect(fresh);
    kvv_terminate(fresh);
    kvv_destroy(fresh);
  }
}

}  // namespace
}  // namespace testsupport
