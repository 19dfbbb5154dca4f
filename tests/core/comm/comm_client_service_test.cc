// Acceptance of the communication client's account operations (activation,
// unsharing, gateway removal) against the simulated service on loopback:
// every status of the tables, an HTTP failure, a 404 and an answer cut
// short each raise exactly one signal with the right value.
#include "core/comm/CommClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/service_fixture.h"

namespace {

using testsupport::ServiceFault;

// Drives a real CommClient through its three account operations and compares what its signals
// deliver with the expected numbers. The fixture loads a configuration, builds the client on it
// and connects a recorder to the three result signals. Each test then hands one operation to
// run(), which waits for the next recorded entry and returns it as a pair of kind and value. Most
// answers are forced by planting a fault in the simulated service just before the call. Results
// are matched by position, so operations must run one after another.
class Results {
 public:
  // The lambdas keep a raw pointer to this recorder, so it has to live as long as the client can
  // still raise signals.
  void attach(CommClient& c) {
    c.activationResult.connect([this](CommClient::LanDeviceActivationStatus s) { add("activation", s); });
    c.removeResult.connect([this](CommClient::GatewayClientRemoveStatus s) { add("remove", s); });
    c.unshareResult.connect([this](CommClient::LanDeviceUnshareStatus s) { add("unshare", s); });
  }
  // Returns a copy made under the lock, so the caller can index it while another signal is being
  // added.
  std::vector<std::pair<std::string, int>> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
  }

 private:
  // Runs on whichever thread raises the signal while the test thread polls size(), hence the lock
  // here and in both readers.
  void add(const std::string& kind, int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.emplace_back(kind, value);
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, int>> results_;
};

class CommClientServiceTest : public ConfigServiceTest {
 protected:
  void SetUp() override {
    // The base goes first because loadAndWait() and config_ depend on it. If the load fails, the
    // assertion leaves SetUp, gtest skips the test body, and TearDown still runs with an empty
    // comm_.
    ConfigServiceTest::SetUp();
    ASSERT_TRUE(loadAndWait("nas"));  // the session id the operations send
    comm_ = std::make_shared<CommClient>(config_);
    results_ = std::make_shared<Results>();
    // Connected before any operation starts, so no result can be raised unseen.
    results_->attach(*comm_);
  }
  void TearDown() override {
    // The client goes before the base takes down what it was built on; the recorder its lambdas
    // point to is still held by results_ at this moment.
    comm_.reset();
    ConfigServiceTest::TearDown();
  }

  // Runs op, waits for its one result and returns it.
  std::pair<std::string, int> run(const std::function<void()>& op) {
    // Counted before op starts, so a result that arrives before the wait begins is still
    // recognised as new.
    size_t before = results_->size();
    op();
    auto results = results_;
    EXPECT_TRUE(eventually([&] { return results->size() > before; }));
    auto all = results_->all();
    // Takes the first entry added since the call: with two results already recorded, that is
    // all[2]. After a timeout the pair is ("none", -1), which equals no expected value, so the
    // caller's comparison fails too instead of reading past the end.
    return all.size() > before ? all[before] : std::make_pair(std::string("none"), -1);
  }

  // Builds a fault that swaps the answer's body for a single request; the status is left at the
  // fault's default.
  ServiceFault bodyFault(const std::string& path, const std::string& body) {
    ServiceFault f;
    f.path = path;
    f.replaceBody = true;
    f.body = body;
    f.times = 1;
    return f;
  }

  std::shared_ptr<CommClient> comm_;
  std::shared_ptr<Results> results_;
};

TEST_F(CommClientServiceTest, ActivationCodeIsEscapedAndAnswered) {
  std::string base = service_.baseUrl();
  EXPECT_EQ(run([&] { comm_->activateLanDevice(base, "CAM 7/x"); }), std::make_pair(std::string("activation"), 5));
  EXPECT_EQ(run([&] { comm_->activateLanDevice(base, "NAS-0001"); }), std::make_pair(std::string("activation"), 0));
  EXPECT_EQ(run([&] { comm_->activateLanDevice(base, "nope"); }), std::make_pair(std::string("activation"), 3));
  auto r = service_.requestsTo("/kv/ld/activate");
  // Three calls, three requests: an operation is sent once and not repeated, even when the answer
  // is a refusal.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].method, "GET");
  // The space becomes %20 and the slash %2F, so the code stays one query value. Letters, digits
  // and the hyphen of the next code pass unchanged.
  EXPECT_EQ(r[0].target, "/app/kv/ld/activate?code=CAM%207%2Fx");
  EXPECT_EQ(r[0].cookie("JSESSIONID"), kSession);
  EXPECT_EQ(r[1].target, "/app/kv/ld/activate?code=NAS-0001");
}

TEST_F(CommClientServiceTest, EveryActivationStatus) {
  // Both fields decide the value: NOACCESS gives 4 beside ERROR but 10 beside SUCCESS. Pairs that
  // match no row, fields of the wrong type and text that is not JSON all end in 12.
  const struct {
    const char* body;
    int value;
  } rows[] = {
      {R"({"status":"SUCCESS","cameraActivationStatus":"OK"})", 0},
      {R"({"status":"ALREADYACTIVATED"})", 1},
      {R"({"status":"NOTCONNECTED"})", 2},
      {R"({"status":"SUCCESS","cameraActivationStatus":"FAILED_NOTCONNECTED"})", 2},
      {R"({"status":"INCORRECTCODE"})", 3},
      {R"({"status":"SUCCESS","cameraActivationStatus":"FAILED_CODEINCORRECT"})", 3},
      {R"({"status":"ERROR","cameraActivationStatus":"NOACCESS"})", 4},
      {R"({"status":"SUCCESS","cameraActivationStatus":"MANUAL"})", 5},
      {R"({"status":"SUCCESS","cameraActivationStatus":"NOTSUPPORTED"})", 6},
      {R"({"status":"SUCCESS","cameraActivationStatus":"FAILED_ANOTHERACCOUNTASSIGNED"})", 7},
      {R"({"status":"SUCCESS","cameraActivationStatus":"FAILED_REACHEDMAXDEVICECOUNT"})", 8},
      {R"({"status":"SUCCESS","cameraActivationStatus":"NOANSWER"})", 9},
      {R"({"status":"SUCCESS","cameraActivationStatus":"NOACCESS"})", 10},
      {R"({"status":"SUCCESS","cameraActivationStatus":"FAILED_ACTIVATIONOUTSIDEDEVICELOCALNETWORK"})", 11},
      {R"({"status":"SUCCESS"})", 12},
      {R"({"status":"OTHER","cameraActivationStatus":"OK"})", 12},
      {R"({"status":7,"cameraActivationStatus":["OK"]})", 12},
      {"not json", 12},
  };
  std::string base = service_.baseUrl();
  for (const auto& row : rows) {
    // Planted again for every row, because each fault is used up by one request.
    ASSERT_TRUE(service_.addFault(bodyFault("/kv/ld/activate", row.body)));
    EXPECT_EQ(run([&] { comm_->activateLanDevice(base, "X"); }), std::make_pair(std::string("activation"), row.value))
        << row.body;
  }
}

TEST_F(CommClientServiceTest, EveryRemovalStatus) {
  std::string base = service_.baseUrl();
  EXPECT_EQ(run([&] { comm_->removeGatewayClient(base, 3); }), std::make_pair(std::string("remove"), 0));
  // The same call again: the first one removed gateway client 3 from the service's scenario, so
  // now the answer is the failed value, 1. The order of these two lines matters.
  EXPECT_EQ(run([&] { comm_->removeGatewayClient(base, 3); }), std::make_pair(std::string("remove"), 1));
  auto r = service_.requestsTo("/kv/gc/3");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "DELETE");
  EXPECT_EQ(r[0].target, "/app/kv/gc/3");
  EXPECT_EQ(r[0].cookie("JSESSIONID"), kSession);
  const struct {
    const char* body;
    int value;
  } rows[] = {{R"({"status":"OK"})", 0},   {R"({"status":"FAILED"})", 1}, {R"({"status":"ERROR"})", 2},
              {R"({"status":"GONE"})", 3}, {R"({})", 3},                  {"<html>", 3}};
  for (const auto& row : rows) {
    // The path stops before the id, yet the fault has to catch the request for gateway client 4.
    ASSERT_TRUE(service_.addFault(bodyFault("/kv/gc/", row.body)));
    EXPECT_EQ(run([&] { comm_->removeGatewayClient(base, 4); }), std::make_pair(std::string("remove"), row.value))
        << row.body;
  }
}

TEST_F(CommClientServiceTest, EveryUnshareStatus) {
  std::string base = service_.baseUrl();
  EXPECT_EQ(run([&] { comm_->unshareLanDevice(base, 30, "friend+x@example.org"); }),
            std::make_pair(std::string("unshare"), 4));  // the scenario shares it with nobody
  // No device 999 exists in the scenario, which gives the same 3 as the FAILED_DEVICENOTFOUND row
  // below.
  EXPECT_EQ(run([&] { comm_->unshareLanDevice(base, 999, "a@b"); }), std::make_pair(std::string("unshare"), 3));
  auto r = service_.requestsTo("/kv/ld/unshare");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "POST");
  // A bare plus in a query is commonly read as a space, so it must travel as %2B for the address
  // to arrive intact.
  EXPECT_EQ(r[0].target, "/app/kv/ld/unshare?lanDeviceId=30&email=friend%2Bx%40example.org");
  EXPECT_EQ(r[0].body, "");
  EXPECT_EQ(r[0].cookie("JSESSIONID"), kSession);
  // FAILED_ERRO and FAILED_ERROR are told apart by the full text, 6 against 7. The 7 is also what
  // a null status, an array or unreadable text yields.
  const struct {
    const char* body;
    int value;
  } rows[] = {
      {R"({"status":"SUCCESS"})", 0},
      {R"({"status":"FAILED_DEVICEIDUNDEFINED"})", 1},
      {R"({"status":"FAILED_EMAILUNDEFINED"})", 2},
      {R"({"status":"FAILED_DEVICENOTFOUND"})", 3},
      {R"({"status":"FAILED_DEVICENOTSHARED"})", 4},
      {R"({"status":"FAILED_EMAILPROBLEM"})", 5},
      {R"({"status":"FAILED_ERRO"})", 6},
      {R"({"status":"FAILED_ERROR"})", 7},
      {R"({"status":null})", 7},
      {"[]", 7},
      {"not json", 7},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(service_.addFault(bodyFault("/kv/ld/unshare", row.body)));
    EXPECT_EQ(run([&] { comm_->unshareLanDevice(base, 30, "a b@example.org"); }),
              std::make_pair(std::string("unshare"), row.value))
        << row.body;
  }
  EXPECT_EQ(service_.requestsTo("/kv/ld/unshare").back().queryParam("email"), "a%20b%40example.org");
}

TEST_F(CommClientServiceTest, FailuresNotFoundAndCutAnswersRaiseOneSignalEach) {
  std::string base = service_.baseUrl();
  // 404: the catch-all of each operation.
  ServiceFault notFound;
  notFound.status = 404;
  // No path is set and the count is three, so this one fault serves the three different operations
  // that follow.
  notFound.times = 3;
  ASSERT_TRUE(service_.addFault(notFound));
  EXPECT_EQ(run([&] { comm_->activateLanDevice(base, "X"); }), std::make_pair(std::string("activation"), 12));
  EXPECT_EQ(run([&] { comm_->removeGatewayClient(base, 1); }), std::make_pair(std::string("remove"), 3));
  EXPECT_EQ(run([&] { comm_->unshareLanDevice(base, 30, "a@b"); }), std::make_pair(std::string("unshare"), 7));

  // 500 with a JSON body that would otherwise map: still the catch-all.
  ServiceFault err;
  err.status = 500;
  err.replaceBody = true;
  // Read on its own this body would give 0, so a result of 12 proves that the HTTP status is
  // checked before the body.
  err.body = R"({"status":"SUCCESS","cameraActivationStatus":"OK"})";
  err.times = 1;
  ASSERT_TRUE(service_.addFault(err));
  EXPECT_EQ(run([&] { comm_->activateLanDevice(base, "X"); }), std::make_pair(std::string("activation"), 12));

  // A "200" answer cut before its Content-Length: the catch-all, never silence.
  ServiceFault cut;
  cut.cutBytes = 5;
  cut.times = 3;
  ASSERT_TRUE(service_.addFault(cut));
  EXPECT_EQ(run([&] { comm_->activateLanDevice(base, "NAS-0001"); }), std::make_pair(std::string("activation"), 12));
  EXPECT_EQ(run([&] { comm_->removeGatewayClient(base, 1); }), std::make_pair(std::string("remove"), 3));
  EXPECT_EQ(run([&] { comm_->unshareLanDevice(base, 30, "a@b"); }), std::make_pair(std::string("unshare"), 7));

  // No service at all: the failure value.
  const std::string closed = "http://127.0.0.1:1/app";
  // Activation separates no answer at all (4) from an unusable answer (12); removal and unsharing
  // report 3 and 7 in both cases.
  EXPECT_EQ(run([&] { comm_->activateLanDevice(closed, "X"); }), std::make_pair(std::string("activation"), 4));
  EXPECT_EQ(run([&] { comm_->removeGatewayClient(closed, 1); }), std::make_pair(std::string("remove"), 3));
  EXPECT_EQ(run([&] { comm_->unshareLanDevice(closed, 30, "a@b"); }), std::make_pair(std::string("unshare"), 7));

  // A base URL the request refuses: a failure too, raised on the loop.
  EXPECT_EQ(run([&] { comm_->activateLanDevice("http://:0/app", "X"); }),
            std::make_pair(std::string("activation"), 4));

  // Exactly one signal per operation, none late.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // 3 for the 404, 1 for the 500, 3 cut, 3 unreachable and 1 refused make 11. run() looks only at
  // the first new entry, so a doubled signal would show up here, and the pause before gives a late
  // one time to arrive.
  EXPECT_EQ(results_->size(), 11u);
}

// Calls the mapping functions directly, without a service. The first status outranks the camera's:
// ALREADYACTIVATED with OK is 1, and NOTCONNECTED with MANUAL is 2, not 5.
TEST(CommClientTablesTest, ActivationRowsInTableOrder) {
  EXPECT_EQ(CommClient::activationStatusOf("SUCCESS", "OK"), 0);
  EXPECT_EQ(CommClient::activationStatusOf("SUCCESS", "MANUAL"), 5);
  EXPECT_EQ(CommClient::activationStatusOf("SUCCESS", ""), 12);
  EXPECT_EQ(CommClient::activationStatusOf("ERROR", "NOACCESS"), 4);
  EXPECT_EQ(CommClient::activationStatusOf("ALREADYACTIVATED", "OK"), 1);
  EXPECT_EQ(CommClient::activationStatusOf("NOTCONNECTED", "MANUAL"), 2);
  EXPECT_EQ(CommClient::unshareStatusOf("FAILED_ERRO"), 6);
  EXPECT_EQ(CommClient::unshareStatusOf("FAILED_ERROR"), 7);
  EXPECT_EQ(CommClient::removeStatusOf("OK"), 0);
  // Matching is case-sensitive: lower case falls through to the catch-all.
  EXPECT_EQ(CommClient::removeStatusOf("ok"), 3);
}

}  // namespace
