// The plain functions' life cycle against the simulated service: handles
// share the process's runtime object, terminate ends it (its settings and
// counter with it), every function is harmless without one, and handles
// made and destroyed leave no thread or descriptor behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "camera/kvv.h"
#include "core/runtime/GlobalEnv.h"
#include "support/proc_counts.h"
#include "support/service_server.h"

namespace testsupport {
namespace {

// Drives the plain functions against a simulated service and looks at GlobalEnv directly to see
// what became of the object behind them. The probe here turns an exception from getInstance into
// false, so a test can ask without failing. The tests vary the order of disconnect, terminate and
// destroy, since a handle may outlive the runtime object and still has to be destroyed. The
// service's request log shows what the handles really sent.
bool runtimeObjectExists() {
  try {
    return GlobalEnv::getInstance() != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

class KvvLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.startWithFile(ServiceServer::scenarioFile("basic"))) << service_.output();
  }
  // Runs after a failed assertion too, so a runtime object left by one test does not reach the
  // next.
  void TearDown() override { kvv_terminate(nullptr); }

  _kvv* create() { return kvv_create(nullptr, service_.baseUrl().c_str(), "SESSION-OWNER"); }

  ServiceServer service_;
};

TEST_F(KvvLifecycleTest, TwoHandlesShareOneRuntimeObjectAndBothLoad) {
  _kvv* first = create();
  ASSERT_NE(first, nullptr);
  // This strong pointer is kept for the comparisons below. It goes out of scope with the test
  // body, before TearDown terminates.
  std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
  _kvv* second = create();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GlobalEnv::getInstance(), env);
  EXPECT_TRUE(service_.waitForRequests("/kv/ld", 2));
  for (const ServiceRequest& r : service_.requestsTo("/kv/ld")) {
    EXPECT_EQ(r.queryParam("class"), "camera");
    EXPECT_EQ(r.cookie("JSESSIONID"), "SESSION-OWNER");
  }

  kvv_disconnect(first);
  kvv_destroy(first);
  kvv_reconfigure(second, "SESSION-OTHER");
  // The log adds up over the test: two loads from the two creates, and the third from reconfigure.
  // That makes the last entry the one that must carry the new session.
  EXPECT_TRUE(service_.waitForRequests("/kv/ld", 3));
  EXPECT_EQ(service_.requestsTo("/kv/ld").back().cookie("JSESSIONID"), "SESSION-OTHER");
  EXPECT_EQ(GlobalEnv::getInstance(), env);
  kvv_disconnect(second);
  kvv_destroy(second);
}

TEST_F(KvvLifecycleTest, TerminateEndsTheRuntimeObjectAndTheNextCreateStartsAnEmptyOne) {
  _kvv* handle = create();
  ASSERT_NE(handle, nullptr);
  // Held weakly so the test itself does not keep the object alive. expired() then shows that
  // terminate let go of the last owner.
  std::weak_ptr<GlobalEnv> first = GlobalEnv::getInstance();
  GlobalEnv::getInstance()->setSetting("snapshotInterval", "15");
  GlobalEnv::getInstance()->addBytesReceived(5000);
  EXPECT_GE(kvv_getTransferredBytes(handle), 5000u);

  kvv_disconnect(handle);
  kvv_terminate(handle);
  EXPECT_FALSE(runtimeObjectExists());
  EXPECT_TRUE(first.expired());
  // The handle is still allocated here but has no runtime object, so the count reads 0 instead of
  // the 5000 added above.
  EXPECT_EQ(kvv_getTransferredBytes(handle), 0u);
  kvv_destroy(handle);

  handle = create();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(runtimeObjectExists());
  EXPECT_EQ(GlobalEnv::getInstance()->getSetting("snapshotInterval"), "");
  // Compared with 5000 rather than 0, which leaves room for bytes the new handle may already have
  // received.
  EXPECT_LT(kvv_getTransferredBytes(handle), 5000u);
  kvv_disconnect(handle);
  kvv_destroy(handle);
}

TEST_F(KvvLifecycleTest, CreateMakesARuntimeObjectAfterOneEndedElsewhere) {
  _kvv* handle = create();
  ASSERT_NE(handle, nullptr);
  kvv_disconnect(handle);
  kvv_destroy(handle);
  GlobalEnv::destroy();  // another user of the core ended it

  handle = create();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(runtimeObjectExists());
  kvv_disconnect(handle);
  kvv_destroy(handle);
}

struct Call {
  const char* name;
  // Functions without a result return false by hand in the table, so one check fits every row. For
  // those rows the real evidence is the missing runtime object and the empty request log.
  std::function<bool(_kvv*)> run;  // false where a result is asked for
};

TEST_F(KvvLifecycleTest, WithoutARuntimeObjectEveryFunctionGivesFalseOrDoesNothing) {
  _kvv* handle = create();
  ASSERT_NE(handle, nullptr);
  kvv_terminate(handle);
  ASSERT_FALSE(runtimeObjectExists());
  // Drops what create itself sent, so the check for an empty log at the end covers the calls in
  // the table and the destroy.
  service_.clearLog();

  const Call calls[] = {
      {"startVideo", [](_kvv* h) { return kvv_startVideo(h, 12, true); }},
      {"getSingleImage", [](_kvv* h) { return kvv_getSingleImage(h, 12, false, 15.0f); }},
      {"getMiniature", [](_kvv* h) { return kvv_getMiniature(h, 12); }},
      {"getTransferredBytes", [](_kvv* h) { return kvv_getTransferredBytes(h) != 0; }},
      {"stopVideo", [](_kvv* h) { kvv_stopVideo(h, 12); return false; }},
      {"sendControlCommand", [](_kvv* h) { kvv_sendControlCommand(h, 12, "center"); return false; }},
      {"reconfigure", [](_kvv* h) { kvv_reconfigure(h, "SESSION-OTHER"); return false; }},
      {"disconnect", [](_kvv* h) { kvv_disconnect(h); return false; }},
  };
  for (const Call& call : calls) {
    EXPECT_FALSE(call.run(handle)) << call.name;
    // Checked after each call, not once at the end, so that a function which brought the runtime
    // object back is named.
    EXPECT_FALSE(runtimeObjectExists()) << call.name;
  }
  kvv_destroy(handle);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(KvvLifecycleTest, FiftyCyclesLeaveNoThreadOrDescriptor) {
  makeProcessWideState();
  // The first cycle makes what the process keeps (registrations, TLS state).
  _kvv* first = create();
  ASSERT_NE(first, nullptr);
  kvv_disconnect(first);
  kvv_terminate(first);
  kvv_destroy(first);
  // The baseline is taken after a whole cycle. Taken before it, what the process keeps for good
  // would look like a leak.
  const int threads = threadCount();
  const int descriptors = descriptorCount();
  // A running process has at least one thread, so a count of 0 or less means the counting failed
  // and the comparison would prove nothing.
  ASSERT_GT(threads, 0);
  for (int i = 0; i < 50; ++i) {
    _kvv* handle = create();
    ASSERT_NE(handle, nullptr);
    kvv_disconnect(handle);
    kvv_terminate(handle);
    kvv_destroy(handle);
  }
  // What the last handle had under way ends on the loop thread.
  EXPECT_TRUE(countsReturnTo(threads, descriptors))
      << threadCount() << " threads, " << descriptorCount() << " descriptors (from " << threads << ", " << descriptors
      << ")";
}

}  // namespace
}  // namespace testsupport
