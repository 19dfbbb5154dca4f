// The device list, the local servers, the device states, the records and
// the device operations through the plain functions, on the simulated home
// network.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nas/cache/CacheStore.h"
#include "nas/cache/CacheWriter.h"
#include "nas/localapi/Cache.h"
#include "stel_homenet_fixture.h"
#include "support/peer_process.h"
#include "support/service_server.h"

namespace {

using testsupport::ServiceFault;

std::string dump(const std::vector<StelEvent>& all) {
  std::string text;
  for (const auto& e : all) text += e.kind + "(" + std::to_string(e.status) + "," + std::to_string(e.id) + ") ";
  return text;
}

// Login success waits for the device list; then the list's states; then
// the tunnel's. A later list drops B, adds C and keeps A's server.
TEST_F(StelHomenetTest, LoginDeviceListAndStatesArriveInOrder) {
  ServiceFault slowList;
  slowList.path = "/kv/ld";
  slowList.delayMs = 3000;
  slowList.times = 1;
  ASSERT_TRUE(service().addFault(slowList));
  stelStart();
  stelSetConfigurationReadyCallback(&StelRecorder::onReady);
  stelSetLanDeviceActiveCallback(&StelRecorder::onState);
  stelLogin(kUser, kPassword, 1, &StelRecorder::onLogin);
  ASSERT_TRUE(service().waitForRequests("/kv/ld", 1));
  // The list is held back: the accepted login reports nothing yet.
  EXPECT_TRUE(StelRecorder::instance().events().empty());

  ASSERT_TRUE(waitForState(1, kA)) << net_.output();
  auto all = StelRecorder::instance().events();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].kind, "login");
  EXPECT_EQ(all[0].status, 0);
  EXPECT_EQ(all[0].text, kCookie);
  EXPECT_EQ(all[1].kind, "ready");
  EXPECT_EQ(all[1].status, 1);
  EXPECT_EQ(indexOf(all, "state", 0, kB), 2);
  EXPECT_EQ(all[2].port, 0);
  EXPECT_EQ(all[2].name, "B");
  const int aAt = indexOf(all, "state", 1, kA);
  ASSERT_GT(aAt, 2);
  const int portA = all[aAt].port;
  ASSERT_GT(portA, 0);
  EXPECT_EQ(portOf(kA), portA);
  EXPECT_EQ(curlBody(portA, "/Disk1/hello.txt"), "hello from A");

  // The next list: B gone, C new, A unchanged.
  StelRecorder::instance().clear();
  ASSERT_TRUE(listCInsteadOfB());
  stelRefreshDeviceList();
  ASSERT_TRUE(waitForState(0, kB));
  all = StelRecorder::instance().events();
  const int readyAt = indexOf(all, "ready", 1);
  ASSERT_GE(readyAt, 0);
  EXPECT_GT(indexOf(all, "state", 0, kB), readyAt);
  EXPECT_EQ(portOf(kB), 0) << "B's record is gone";
  ASSERT_TRUE(waitForState(1, kC)) << net_.output();
  EXPECT_GT(portOf(kC), 0);
  EXPECT_EQ(portOf(kA), portA);
  EXPECT_EQ(curlBody(portA, "/Disk1/hello.txt"), "hello from A");
  EXPECT_EQ(indexOf(StelRecorder::instance().events(), "login", 0), -1);
}

// A list that fails while a login is pending still reports the login, then
// configuration-ready(0).
TEST_F(StelHomenetTest, FailedListAfterLoginReportsLoginThenNotReady) {
  ServiceFault broken;
  broken.path = "/kv/ld";
  broken.status = 500;
  ASSERT_TRUE(service().addFault(broken));
  stelStart();
  stelSetConfigurationReadyCallback(&StelRecorder::onReady);
  stelLogin(kUser, kPassword, 0, &StelRecorder::onLogin);
  ASSERT_TRUE(StelRecorder::instance().waitForCount("ready", 1));
  auto all = StelRecorder::instance().events();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].kind, "login");
  EXPECT_EQ(all[0].status, 0);
  EXPECT_EQ(all[1].kind, "ready");
  EXPECT_EQ(all[1].status, 0);
}

// One success and one failure of each operation reach their callbacks; a
// success reloads the list.
TEST_F(StelHomenetTest, DeviceOperationsReportTheirResults) {
  loginAndWaitForA();
  StelRecorder& rec = StelRecorder::instance();

  const size_t readies = rec.of("ready").size();
  stelShowActivationCode();
  ASSERT_TRUE(service().waitForRequests("/gc/showactivationcode", 1));
  EXPECT_EQ(service().requestsTo("/gc/showactivationcode")[0].cookie("JSESSIONID"), "SESSION-OWNER");
  // One after the other: each goes on a connection of its own, so two at
  // once could reach the service, and answer, in either order.
  stelAddDevice("NAS-0001", &StelRecorder::onAdd);
  ASSERT_TRUE(rec.waitForCount("add", 1));
  stelAddDevice("WRONG-CODE", &StelRecorder::onAdd);
  ASSERT_TRUE(rec.waitForCount("add", 2));
  ASSERT_TRUE(rec.waitForCount("ready", readies + 1));  // the success's reload
  auto adds = rec.of("add");
  EXPECT_EQ(adds[0].status, 0);
  EXPECT_EQ(adds[1].status, 3);
  EXPECT_EQ(service().requestsTo("/kv/ld/activate")[0].query, "code=NAS-0001");

  // Unshare: B is shared with the user; after the unshare the account no
  // longer lists it, and the reload reports it gone.
  ASSERT_TRUE(service().patchDevice(kB, "{\"deviceDesc\": {\"classDevice\": \"camera\"}}"));
  rec.clear();
  stelUnshareDevice(kB, "owner@example.org", &StelRecorder::onUnshare);
  ASSERT_TRUE(waitForState(0, kB));
  ASSERT_EQ(rec.of("unshare").size(), 1u);
  EXPECT_EQ(rec.of("unshare")[0].status, 0);
  EXPECT_GE(indexOf(rec.events(), "ready", 1), 0);
  stelUnshareDevice(kA, "nobody@example.org", &StelRecorder::onUnshare);
  ASSERT_TRUE(rec.waitForCount("unshare", 2));
  EXPECT_EQ(rec.of("unshare")[1].status, 4);  // not shared

  // Delete: A's gateway re-registered under another id, so the removal of
  // the id the client holds is refused; after a refresh the removal of the
  // new id succeeds and the reload reports A gone.
  ASSERT_TRUE(service().moveGateway(1, 11));
  stelDeleteDevice(kA, &StelRecorder::onDelete);
  ASSERT_TRUE(rec.waitForCount("delete", 1));
  EXPECT_EQ(rec.of("delete")[0].status, 1);
  const size_t readiesBefore = rec.of("ready").size();
  stelRefreshDeviceList();
  ASSERT_TRUE(rec.waitForCount("ready", readiesBefore + 1));
  // A's record now sits behind the new id, which has no tunnel yet.
  ASSERT_TRUE(waitForState(0, kA)) << dump(rec.events());
  rec.clear();
  stelDeleteDevice(kA, &StelRecorder::onDelete);
  ASSERT_TRUE(waitForState(0, kA)) << dump(rec.events());
  EXPECT_EQ(rec.of("delete")[0].status, 0);
  std::vector<std::string> removals;
  for (const auto& r : service().requestsTo("/kv/gc/"))
    if (r.method == "DELETE") removals.push_back(r.target);
  EXPECT_EQ(removals, (std::vector<std::string>{"/app/kv/gc/1", "/app/kv/gc/11"}));
  EXPECT_EQ(portOf(kA), 0);
}

// Unknown ids are reported at once on the calling thread; without a client
// nothing is called and nothing sent.
TEST_F(StelHomenetTest, UnknownDeviceAndMissingClient) {
  loginAndWaitForA();
  StelRecorder& rec = StelRecorder::instance();
  rec.clear();
  stelDeleteDevice(999, &StelRecorder::onDelete);
  stelUnshareDevice(999, "x%40example.org", &StelRecorder::onUnshare);
  auto now = rec.events();  // no wait: both came before the calls returned
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].kind, "delete");
  EXPECT_EQ(now[0].status, 3);
  EXPECT_EQ(now[1].kind, "unshare");
  EXPECT_EQ(now[1].status, 7);
  EXPECT_EQ(now[0].thread, std::this_thread::get_id());
  EXPECT_EQ(now[1].thread, std::this_thread::get_id());
  for (const auto& r : service().requests()) {
    EXPECT_NE(r.method, "DELETE") << r.target;
    EXPECT_EQ(r.path.find("unshare"), std::string::npos) << r.target;
  }

  stelStop();
  rec.clear();
  ASSERT_TRUE(service().clearLog());
  stelAddDevice("NAS-0001", &StelRecorder::onAdd);
  stelDeleteDevice(kA, &StelRecorder::onDelete);
  stelUnshareDevice(kA, "x%40example.org", &StelRecorder::onUnshare);
  stelRefreshDeviceList();
  stelShowActivationCode();
  stelSetConfigurationReadyCallback(&StelRecorder::onReady);
  stelRefreshDeviceList();
  EXPECT_EQ(stelGetLanDeviceCount(), -1);
  EXPECT_EQ(stelGetLanDeviceById(kA), nullptr);
  // Without a client there is nothing that could send later: the entries
  // made none.
  EXPECT_FALSE(stelCurrentClientForTesting());
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(rec.events().empty());
}

// Records by index in ascending id order and by id; the limits.
TEST_F(StelHomenetTest, RecordsAndLimits) {
  stelStart();
  auto client = stelCurrentClientForTesting();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->getCache()->store().maxCacheDiskSpace(), 655360);
  EXPECT_EQ(client->getCache()->store().writer().maxMemory(), -1);
  stelSetMaxCacheDiskSpace(12345678);
  stelSetMaxMemory(4096);
  EXPECT_EQ(client->getCache()->store().maxCacheDiskSpace(), 12345678);
  EXPECT_EQ(client->getCache()->store().writer().maxMemory(), 4096);

  ASSERT_TRUE(listCInsteadOfB());
  loginAndWaitForA();
  ASSERT_TRUE(waitForState(1, kC));
  ASSERT_EQ(stelGetLanDeviceCount(), 2);
  const int expected[] = {kA, kC};
  for (int i = 0; i < 2; ++i) {
    LanDeviceInfo* info = stelGetLanDeviceAtIndex(i);
    ASSERT_NE(info, nullptr) << i;
    EXPECT_EQ(info->id, expected[i]);
    EXPECT_STREQ(info->deviceClass, "nas");
    EXPECT_GT(info->port, 0);
    EXPECT_EQ(info->isLocal, 0);
    stelFreeLanDevice(info);
  }
  LanDeviceInfo* c = stelGetLanDeviceById(kC);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "C");
  EXPECT_EQ(c->isShared, 0);
  stelFreeLanDevice(c);
  EXPECT_EQ(stelGetLanDeviceAtIndex(-1), nullptr);
  EXPECT_EQ(stelGetLanDeviceAtIndex(2), nullptr);
  EXPECT_EQ(stelGetLanDeviceById(-1), nullptr);
  EXPECT_EQ(stelGetLanDeviceById(999), nullptr);
  stelFreeLanDevice(nullptr);

  // The next client takes the kept limits.
  stelStop();
  stelStart();
  auto next = stelCurrentClientForTesting();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->getCache()->store().maxCacheDiskSpace(), 12345678);
  EXPECT_EQ(next->getCache()->store().writer().maxMemory(), 4096);
}

// After stop the old client is gone with its cache and its database
// connection; a new client logs in with the cookie and serves.
// After a stop: the client, its cache and the cache's store go (the store's
// destructor joins the writer thread) and no descriptor refers to the
// database any more.
void expectReleased(const std::weak_ptr<StelvaneClient>& client, const std::weak_ptr<Cache>& cache,
                    const std::weak_ptr<CacheStore>& store, const std::function<int()>& databaseDescriptors) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!cache.expired() || !store.expired() || !client.expired() || databaseDescriptors() != 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(client.expired());
  EXPECT_TRUE(cache.expired());
  EXPECT_TRUE(store.expired());
  EXPECT_EQ(databaseDescriptors(), 0);
}

TEST_F(StelHomenetTest, StopReleasesTheClientAndStartServesAgain) {
  loginAndWaitForA();
  const int portA = portOf(kA);
  ASSERT_EQ(curlBody(portA, "/Disk1/hello.txt"), "hello from A");
  std::weak_ptr<StelvaneClient> oldClient = stelCurrentClientForTesting();
  std::weak_ptr<Cache> oldCache = oldClient.lock()->getCache();
  std::weak_ptr<CacheStore> oldStore = oldCache.lock()->store().shared_from_this();
  ASSERT_GT(databaseDescriptors(), 0);

  stelStop();
  expectReleased(oldClient, oldCache, oldStore, [&] { return databaseDescriptors(); });

  StelRecorder::instance().clear();
  stelStart();
  stelSetLanDeviceActiveCallback(&StelRecorder::onState);
  stelLoginWithCookie(kCookie, &StelRecorder::onLogin);
  ASSERT_TRUE(waitForState(1, kA)) << net_.output();
  EXPECT_EQ(StelRecorder::instance().of("login")[0].text, kCookie);
  EXPECT_EQ(curlBody(portOf(kA), "/Disk1/hello.txt"), "hello from A");
}

// A slow local reader keeps the cache's exchange with the device in flight;
// the stop ends it, so neither the client nor its database outlives the stop.
TEST_F(StelHomenetTest, StopDuringACacheExchangeReleasesTheClient) {
  loginAndWaitForA();
  ASSERT_TRUE(nas(kA).putFile("/Disk1/big.bin", std::string(32 << 20, 'b')));
  const int port = portOf(kA);
  int fd = testsupport::connectLoopback(port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /Disk1/big.bin?action=read&transport=stream HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char head[1024];
  ASSERT_GT(recv(fd, head, sizeof head, 0), 0);  // the answer has started; the reader stops here
  std::weak_ptr<StelvaneClient> oldClient = stelCurrentClientForTesting();
  std::shared_ptr<Cache> cache = oldClient.lock()->getCache();
  EXPECT_GE(cache->queryCount(), 1u);
  std::weak_ptr<Cache> oldCache = cache;
  std::weak_ptr<CacheStore> oldStore = cache->store().shared_from_this();
  cache.reset();

  stelStop();
  expectReleased(oldClient, oldCache, oldStore, [&] { return databaseDescriptors(); });
  close(fd);
}

// Device D sits behind gateway 1 and is listed as a camera until a test
// lists it as a storage device.
class StelJoinTest : public StelHomenetTest {
 protected:
  static constexpr int kD = 11;
  std::string scenarioText() const override {
    return scenario(", {\"_gateway\": 1, \"lanDeviceId\": 11, \"mac\": \"02:00:00:00:01:11\", \"name\": \"D\", "
                    "\"deviceDesc\": {\"classDevice\": \"camera\"}}");
  }
  // The status code the local server at port answers for target; 0 when
  // nothing answered.
  int curlStatus(int port, const std::string& target) {
    std::string out;
    testsupport::runCurl(scratch_,
                         {"-s", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:" + std::to_string(port) + target},
                         &out);
    return std::atoi(out.c_str());
  }
  // Edits D, refreshes the list and waits for D's state.
  void moveDAndWaitFor(const std::string& members, int state) {
    StelRecorder::instance().clear();
    ASSERT_TRUE(service().patchDevice(kD, members));
    stelRefreshDeviceList();
    ASSERT_TRUE(waitForState(state, kD)) << dump(StelRecorder::instance().events()) << net_.output();
  }
};

// A device that joins a gateway whose tunnel is up is reported up and
// served; moved behind a gateway without a tunnel it is reported down and
// its server refuses; back behind the first gateway it serves again.
TEST_F(StelJoinTest, ADeviceJoiningOrLeavingAConnectedGatewayFollowsItsTunnel) {
  loginAndWaitForA();
  ASSERT_TRUE(nas(kD).putFile("/Disk1/d.txt", "hello from D")) << net_.output();

  moveDAndWaitFor("{\"deviceDesc\": {\"classDevice\": \"nas\"}}", 1);
  const int port = portOf(kD);
  ASSERT_GT(port, 0);
  EXPECT_EQ(curlBody(port, "/Disk1/d.txt"), "hello from D");

  moveDAndWaitFor("{\"_gateway\": 2}", 0);  // gateway 2 is off line
  EXPECT_EQ(curlStatus(portOf(kD), "/Disk1/d.txt"), 503);
  EXPECT_EQ(indexOf(StelRecorder::instance().events(), "state", 1, kD), -1);

  moveDAndWaitFor("{\"_gateway\": 1}", 1);
  EXPECT_EQ(curlBody(portOf(kD), "/Disk1/d.txt"), "hello from D");
  // A, whose record did not change, heard nothing of it.
  EXPECT_EQ(indexOf(StelRecorder::instance().events(), "state", 0, kA), -1);
  EXPECT_EQ(curlBody(portOf(kA), "/Disk1/hello.txt"), "hello from A");
}

}  // namespace
