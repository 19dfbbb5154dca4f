// The local servers against the simulated storage device, with curl as the
// local client: reads and actions reach the device unchanged over the
// forward tunnel, the relay and the ICE tunnel, refusals never reach it, device replies and
// failures come back as they should, and servers start and go cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "nas/proxy/proxy_fixture.h"
#include "support/peer_process.h"
#include "support/privilege.h"

namespace {

using testsupport::HomeNet;
using testsupport::HomeNetRequest;
using testsupport::NasDeviceKnobs;
using testsupport::NasDeviceReply;

int hostCount(const HomeNetRequest& r) {
  int n = 0;
  for (const auto& h : r.headers) n += strcasecmp(h.first.c_str(), "host") == 0;
  return n;
}

// The home network with a third gateway that only ICE reaches.
class ProxyEveryTunnelTest : public ProxyHomenetTest {
 protected:
  ProxyEveryTunnelTest() { ice_ = true; }
  // The ICE gateway's session runs in a namespace; the set-up waits for it.
  void SetUp() override {
    SKIP_WITHOUT_TUN();
    ProxyHomenetTest::SetUp();
  }
};

TEST_F(ProxyEveryTunnelTest, RangedReadsReachTheDeviceUnchangedOverForwardRelayAndIce) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  for (uint32_t id : {kForwardDevice, kRelayDevice, kIceDevice}) {
    SCOPED_TRACE("device " + std::to_string(id));
    auto proxy = makeProxy(id);
    // A file each: the cache would answer the second read itself.
    const struct {
      std::string name;
      std::vector<std::string> headers;
    } variants[] = {{"a b", {"Range: bytes=0-99"}}, {"a c", {"range: bytes=0-99", "Connection: close"}}};
    for (const auto& v : variants) {
      ASSERT_TRUE(nas(id).putFile("/Disk1/" + v.name + ".jpg", bytes));
      const std::string escaped = "/Disk1/" + v.name.substr(0, 1) + "%20" + v.name.substr(2) + ".jpg";
      ASSERT_TRUE(nas(id).clearLog());
      std::vector<std::string> args;
      for (const auto& h : v.headers) args.insert(args.end(), {"-H", h});
      const std::string file = scratch_.path() + "/out";
      args.insert(args.end(), {"-o", file, "-w", "%{http_code}", url(*proxy, escaped + "?action=read")});
      std::string out;
      ASSERT_EQ(curl(args, &out), 0) << out;
      EXPECT_EQ(out, "206");
      EXPECT_EQ(readFile(file), bytes.substr(0, 100));
      auto log = clientRequests(id);
      ASSERT_EQ(log.size(), 1u);
      const HomeNetRequest& r = log[0];
      EXPECT_EQ(r.target, escaped + "?action=read");
      EXPECT_EQ(r.header("range"), "bytes=0-99");
      EXPECT_EQ(r.header("connection"), "keep-alive");
      EXPECT_EQ(r.cookieHeader.rfind("RANGE=bytes=0-99, SERVICE=STEL", 0), 0u) << r.cookieHeader;
      EXPECT_EQ(r.cookieCount("RANGE"), 1);
      EXPECT_EQ(r.cookieCount("SERVICE"), 1);
      if (id == kIceDevice) {
        // Inside the ICE tunnel the stream itself names the device.
        EXPECT_EQ(r.cookieHeader, "RANGE=bytes=0-99, SERVICE=STEL");
      } else {
        EXPECT_TRUE(r.hasCookie("GC_ID")) << r.cookieHeader;  // the relay's and forward's routing entries
      }
      EXPECT_EQ(r.header("expect"), "");
      EXPECT_EQ(hostCount(r), 1);
    }
  }
}

TEST_F(ProxyHomenetTest, ActionsReachTheDeviceUnchangedAndAnUploadArrivesWhole) {
  auto dev = nas(kForwardDevice);
  ASSERT_TRUE(dev.putFile("/Disk1/dir/f.txt", "hello"));
  ASSERT_TRUE(dev.putFile("/Disk1/old.txt", "old"));
  ASSERT_TRUE(dev.putFile("/Disk1/gone.txt", "x"));
  ASSERT_TRUE(dev.putFile("/Disk1/keep.txt", "k"));
  auto proxy = makeProxy(kForwardDevice);
  const struct {
    std::string method, target, expectCode, bodyHas;
  } cases[] = {
      {"GET", "/", "200", "\"Disk1\""},
      {"GET", "/Disk1/dir", "200", "\"f.txt\""},
      {"GET", "/Disk1/dir/f.txt?action=props", "200", "\"s\""},
      {"GET", "/Disk1?action=statvfs", "200", "\"bsize\""},
      {"GET", "/Disk1/new?action=mkdir", "200", "\"hc\""},
      {"GET", "/Disk1/gone.txt?action=unlink", "200", "\"hc\""},
      {"GET", "/Disk1/dir?action=rmdir&recursive=1", "200", "\"hc\""},
      {"GET", "/Disk1/old.txt?action=rename&to=/keep.txt&replace=0", "200", "409"},
      {"GET", "/Disk1/old.txt?action=rename&to=/keep.txt&replace=1", "200", "200"},
      {"GET", "/Disk1/keep.txt?action=READ", "400", ""},
      {"GET", "/Disk1/keep.txt?action=write", "400", ""},  // writing needs POST or PUT
      {"POST", "/Disk1/made.txt?action=create", "200", "\"hc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    ASSERT_TRUE(dev.clearLog());
    std::string out;
    ASSERT_EQ(curl({"-X", c.method, "-w", "|%{http_code}", url(*proxy, c.target)}, &out), 0) << out;
    EXPECT_EQ(out.substr(out.rfind('|') + 1), c.expectCode) << out;
    EXPECT_NE(out.find(c.bodyHas), std::string::npos) << out;
    auto log = clientRequests(kForwardDevice);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.method);
    EXPECT_EQ(log[0].target, c.target);
  }

  // Upload as the app does it: create a hidden part file, write 64000-byte
  // parts (POST and PUT), then rename it into place.
  std::string source;
  for (int i = 0; i < 200000; ++i) source += static_cast<char>((i * 131 + i / 7) & 0xFF);
  const std::string sourceFile = scratch_.writeFile("upload.bin", source);
  std::string out;
  ASSERT_EQ(curl({"-X", "POST", "-w", "%{http_code}", "-o", "/dev/null",
                  url(*proxy, "/Disk1/.up.part?action=create")}, &out), 0);
  EXPECT_EQ(out, "200");
  for (size_t offset = 0, part = 0; offset < source.size(); offset += 64000, ++part) {
    const std::string piece = scratch_.writeFile("piece", source.substr(offset, 64000));
    ASSERT_EQ(curl({"-X", part % 2 ? "PUT" : "POST", "--data-binary", "@" + piece, "-H",
                    "Content-Type: application/octet-stream", "-w", "%{http_code}", "-o", "/dev/null",
                    url(*proxy, "/Disk1/.up.part?action=write&offset=" + std::to_string(offset))}, &out), 0);
    EXPECT_EQ(out, "200");
  }
  ASSERT_EQ(curl({"-w", "%{http_code}", "-o", "/dev/null",
                  url(*proxy, "/Disk1/.up.part?action=rename&to=/up.bin&replace=1")}, &out), 0);
  EXPECT_EQ(out, "200");
  std::string arrived;
  ASSERT_TRUE(dev.readFile("/Disk1/up.bin", &arrived));
  EXPECT_TRUE(arrived == source) << arrived.size();
}

TEST_F(ProxyHomenetTest, RefusalsNeverReachTheDevice) {
  auto proxy = makeProxy(kForwardDevice);
  auto idle = makeProxy(kForwardDevice, 0, false);
  const std::string big = scratch_.writeFile("big", std::string(20 << 20, 'b'));
  const std::string port = std::to_string(proxy->port());
  const struct {
    std::string name;
    const StelvaneProxy* server;
    std::vector<std::string> args;
    std::string target;
    std::string code;
  } cases[] = {
      {"HEAD", proxy.get(), {"-I"}, "/Disk1", "400"},
      {"HEAD not ready", idle.get(), {"-I"}, "/Disk1", "400"},
      {"DELETE", proxy.get(), {"-X", "DELETE"}, "/Disk1", "400"},
      {"DELETE not ready", idle.get(), {"-X", "DELETE"}, "/Disk1", "400"},
      {"not ready", idle.get(), {}, "/Disk1", "503"},
      {"foreign host", proxy.get(), {"-H", "Host: evil.example:" + port}, "/Disk1", "400"},
      {"missing host", proxy.get(), {"-H", "Host:"}, "/Disk1", "400"},
      {"cross-site", proxy.get(), {"-H", "Sec-Fetch-Site: cross-site"}, "/Disk1?action=unlink", "403"},
      {"foreign origin", proxy.get(), {"-H", "Origin: http://evil.example"}, "/Disk1", "403"},
      {"dot segments", proxy.get(), {"--path-as-is"}, "/Disk1/%2e%2e/%2e%2e/x", "400"},
      {"NUL", proxy.get(), {}, "/x%00y", "400"},
      {"rename out", proxy.get(), {}, "/Disk1/a?action=rename&to=/../b", "400"},
      {"20 MiB body", proxy.get(), {"--data-binary", "@" + big}, "/Disk1/x?action=write&offset=0", "413"},
  };
  ASSERT_TRUE(nas(kForwardDevice).clearLog());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "/dev/null", "-w", "%{http_code}", url(*c.server, c.target)});
    std::string out;
    curl(args, &out);
    EXPECT_EQ(out.substr(0, 3), c.code) << out;
  }
  // A request that does reach it shows the log is live.
  std::string out;
  ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url(*proxy, "/")}, &out), 0);
  EXPECT_EQ(out, "200");
  auto log = clientRequests(kForwardDevice);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/");
}

TEST_F(ProxyHomenetTest, NoTunnelForTheDeviceGives500) {
  auto proxy = makeProxy(kForwardDevice);
  client_->stop();  // no tunnel: the forwarding cannot start
  ASSERT_TRUE(nas(kForwardDevice).clearLog());
  std::string out;
  ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url(*proxy, "/Disk1?action=props")}, &out), 0);
  EXPECT_EQ(out, "500");
  EXPECT_TRUE(nas(kForwardDevice).requests().empty());
}

TEST_F(ProxyHomenetTest, AServerDoesNotKeepItsClientAlive) {
  auto owner = std::make_shared<CommClient>(config_);
  std::weak_ptr<CommClient> watch = owner;
  auto device = lanDevice(kForwardDevice);
  auto proxy = onLoop([&] { return std::make_shared<StelvaneProxy>(owner, cache_, device, 0); });
  proxy->setReady(true);
  proxies_.push_back(proxy);
  owner->stop();
  owner.reset();
  EXPECT_TRUE(watch.expired());
  ASSERT_TRUE(nas(kForwardDevice).clearLog());
  std::string out;
  ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url(*proxy, "/Disk1")}, &out), 0);
  EXPECT_EQ(out, "503");
  EXPECT_TRUE(nas(kForwardDevice).requests().empty());
}

TEST_F(ProxyHomenetTest, DeviceRepliesComeBackAsTheDeviceMeantThem) {
  auto dev = nas(kForwardDevice);
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  ASSERT_TRUE(dev.putFile("/Disk1/f.bin", bytes));
  auto proxy = makeProxy(kForwardDevice);
  std::string out;

  // 404: the code alone.
  ASSERT_EQ(curl({"-D", "-", "-w", "|%{http_code}|%{size_download}", url(*proxy, "/Disk1/none.bin")}, &out), 0);
  EXPECT_NE(out.find("|404|0"), std::string::npos) << out;

  // A complete 409 with JSON goes on with its body.
  NasDeviceKnobs knobs;
  knobs.replies["/Disk1/busy"] = NasDeviceReply{409, "{\"hc\": 409}", "application/json"};
  ASSERT_TRUE(dev.setKnobs(knobs));
  ASSERT_EQ(curl({"-w", "|%{http_code}", url(*proxy, "/Disk1/busy?action=mkdir")}, &out), 0);
  EXPECT_EQ(out, "{\"hc\": 409}|409");

  // The content range only as a cookie becomes the header.
  knobs = NasDeviceKnobs();
  knobs.contentRangeCookie = true;
  ASSERT_TRUE(dev.setKnobs(knobs));
  ASSERT_EQ(curl({"-D", "-", "-o", "/dev/null", "-H", "Range: bytes=0-99", url(*proxy, "/Disk1/f.bin")}, &out), 0);
  EXPECT_NE(out.find("content-range: bytes 0-99/1000\r\n"), std::string::npos) << out;

  // Chunked from the device, streamed on: the same bytes, one framing.
  knobs = NasDeviceKnobs();
  knobs.chunked = true;
  ASSERT_TRUE(dev.setKnobs(knobs));
  for (const std::string query : {"?transport=stream", ""}) {
    SCOPED_TRACE(query);
    const std::string file = scratch_.path() + "/chunked";
    ASSERT_EQ(curl({"-D", "-", "-o", file, url(*proxy, "/Disk1/f.bin" + query)}, &out), 0) << out;
    EXPECT_EQ(readFile(file), bytes);
    const bool length = out.find("Content-Length") != std::string::npos || out.find("content-length") != std::string::npos;
    const bool chunked = out.find("chunked") != std::string::npos;
    EXPECT_TRUE(length != chunked) << out;
  }
}

TEST_F(ProxyHomenetTest, BrokenTransfersAreNeverPassedOnAsComplete) {
  auto dev = nas(kForwardDevice);
  ASSERT_TRUE(dev.putFile("/Disk1/f.bin", HomeNet::patternBytes(0, 200000)));
  auto proxy = makeProxy(kForwardDevice);
  NasDeviceKnobs knobs;
  knobs.closeMidBody = true;
  ASSERT_TRUE(dev.setKnobs(knobs));
  std::string out;
  ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url(*proxy, "/Disk1/f.bin")}, &out), 0);
  EXPECT_EQ(out, "502");
  EXPECT_EQ(curl({"-o", "/dev/null", url(*proxy, "/Disk1/f.bin?transport=stream")}, &out), 18) << out;
}

TEST_F(ProxyHomenetTest, WithoutAStatusLineAReadIsTriedFourTimesARenameOnce) {
  auto dev = nas(kForwardDevice);
  ASSERT_TRUE(dev.putFile("/Disk1/f.bin", HomeNet::patternBytes(0, 1000)));
  auto proxy = makeProxy(kForwardDevice);
  std::string out;
  NasDeviceKnobs knobs;
  knobs.closeBeforeStatus = true;
  ASSERT_TRUE(dev.setKnobs(knobs));
  const struct {
    std::string target;
    size_t attempts;
  } cases[] = {{"/Disk1/f.bin?action=read", 4}, {"/Disk1/f.bin?action=rename&to=/g.bin", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(dev.clearLog());
    ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url(*proxy, c.target)}, &out), 0);
    EXPECT_EQ(out, "500");
    EXPECT_EQ(dev.requests().size(), c.attempts);
  }
}

// One row of the kernel's IPv4 TCP table (/proc/net/tcp).
struct TcpRow {
  int localPort = -1;
  int remotePort = -1;
  std::string state;  // "01" is established
  long unread = -1;   // bytes received and not yet read by the local end
};

std::vector<TcpRow> tcpTable() {
  const auto portOf = [](const std::string& address) {
    const size_t colon = address.find(':');
    return colon == std::string::npos ? -1 : static_cast<int>(std::stol(address.substr(colon + 1), nullptr, 16));
  };
  std::vector<TcpRow> rows;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, queues;
    TcpRow row;
    fields >> slot >> local >> remote >> row.state >> queues;
    row.localPort = portOf(local);
    row.remotePort = portOf(remote);
    const size_t colon = queues.find(':');
    if (colon != std::string::npos) row.unread = std::stol(queues.substr(colon + 1), nullptr, 16);
    rows.push_back(row);
  }
  return rows;
}

// Established TCP connections whose local port is port (either end on this host).
int establishedOn(int port) {
  int n = 0;
  for (const TcpRow& row : tcpTable()) n += row.localPort == port && row.state == "01";
  return n;
}

// Starts curl in the background; its pid.
pid_t startCurl(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>("curl"), const_cast<char*>("-s")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("curl", argv.data());
    _exit(127);
  }
  return pid;
}

// A raw connection that sent one keep-alive request and read its answer.
int keptAliveConnection(int port) {
  const int s = testsupport::connectLoopback(port);
  if (s < 0) return -1;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (send(s, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return -1;
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return -1;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer.rfind("HTTP/1.1 200", 0) == 0 ? s : -1;
}

bool refusesConnections(int port) {
  const int s = testsupport::connectLoopback(port);
  if (s >= 0) close(s);
  return s < 0;
}

int localPort(int s) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  return ntohs(addr.sin_port);
}

// Bytes the kernel holds unread on the server's side of the loopback
// connection from clientPort to serverPort.
long unreadAtServer(int serverPort, int clientPort) {
  for (const TcpRow& row : tcpTable()) {
    if (row.localPort == serverPort && row.remotePort == clientPort) return row.unread;
  }
  return -1;
}

TEST_F(ProxyHomenetTest, AKilledClientStopsTheDeviceTransfer) {
  auto dev = nas(kForwardDevice);
  ASSERT_TRUE(dev.putFile("/Disk1/big.bin", HomeNet::patternBytes(0, 64 << 20)));
  auto proxy = makeProxy(kForwardDevice);
  const int devicePort = dev.port();
  const int idle = establishedOn(devicePort);
  pid_t slow = startCurl({"--limit-rate", "200K", "-o", "/dev/null", url(*proxy, "/Disk1/big.bin?transport=stream")});
  ASSERT_GT(slow, 0);
  ASSERT_TRUE(eventually([&] { return establishedOn(devicePort) > idle; }));
  kill(slow, SIGKILL);
  waitpid(slow, nullptr, 0);
  // The device's side of the transfer goes with it, not after the file.
  EXPECT_TRUE(eventually([&] { return establishedOn(devicePort) <= idle; })) << establishedOn(devicePort);
  std::string out;
  ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url(*proxy, "/")}, &out), 0);
  EXPECT_EQ(out, "200");
}

TEST_F(ProxyHomenetTest, ServersGetTheirOwnPortsAndGoCleanly) {
  auto a = makeProxy(kForwardDevice);
  auto b = makeProxy(kForwardDevice);
  EXPECT_FALSE(a->isFailed());
  EXPECT_GT(a->port(), 0);
  EXPECT_GT(b->port(), 0);
  EXPECT_NE(a->port(), b->port());
  auto taken = makeProxy(kForwardDevice, static_cast<uint16_t>(a->port()));
  EXPECT_TRUE(taken->isFailed());

  // A kept-alive connection and a streaming download are open when the
  // server goes: both end, the port closes, nothing is left behind.
  ASSERT_TRUE(nas(kForwardDevice).putFile("/Disk1/big.bin", HomeNet::patternBytes(0, 64 << 20)));
  const int port = a->port();
  const int kept = keptAliveConnection(port);
  ASSERT_GE(kept, 0);
  pid_t streaming = startCurl({"--limit-rate", "100K", "-o", "/dev/null", url(*a, "/Disk1/big.bin?transport=stream")});
  ASSERT_GT(streaming, 0);
  ASSERT_TRUE(nas(kForwardDevice).waitForRequests(2));
  proxies_.erase(proxies_.begin());
  a.reset();
  EXPECT_TRUE(eventually([&] { return refusesConnections(port); }));
  char byte;
  EXPECT_EQ(recv(kept, &byte, 1, 0), 0);  // closed by the server, nothing more said
  close(kept);
  int status = 0;
  ASSERT_TRUE(eventually([&] { return waitpid(streaming, &status, WNOHANG) == streaming; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
}

// The server's memory is freed by tasks posted when its owner goes; a
// request read in between finds no owner and is answered 500, never a bare
// close. The loop is held while the owner goes and the request arrives, so
// the loop reads the request in its first pass after the release.
TEST_F(ProxyHomenetTest, ARequestReadBetweenTheReleaseAndThePostedFreeGets500) {
  auto proxy = makeProxy(kForwardDevice);
  const int port = proxy->port();
  const int kept = keptAliveConnection(port);
  ASSERT_GE(kept, 0);
  // The listings that reached the device (the cache's own "props" of "/"
  // may come at any time and are not counted).
  const auto listingsAtDevice = [&] {
    size_t n = 0;
    for (const auto& r : nas(kForwardDevice).requests()) n += r.target == "/";
    return n;
  };
  ASSERT_TRUE(eventually([&] { return listingsAtDevice() == 1; }));

  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool letGo = false;
  GlobalEnv::getInstance()->execute([&] {
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return letGo; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
  }
  proxies_.clear();
  proxy.reset();  // the owner goes; the free waits behind the held loop
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const bool sent = send(kept, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  const bool arrived = sent && eventually([&] { return unreadAtServer(port, localPort(kept)) > 0; });
  {
    std::lock_guard<std::mutex> lock(mutex);
    letGo = true;
  }
  changed.notify_all();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(arrived);

  // Read to the close the free brings: the last answer is the 500.
  std::string answers;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(kept, buffer, sizeof buffer, 0)) > 0) answers.append(buffer, static_cast<size_t>(n));
  close(kept);
  EXPECT_EQ(n, 0);
  const size_t last = answers.rfind("HTTP/1.1 ");
  ASSERT_NE(last, std::string::npos) << answers;
  EXPECT_EQ(answers.compare(last, 13, "HTTP/1.1 500 "), 0) << answers.substr(last);
  EXPECT_TRUE(eventually([&] { return refusesConnections(port); }));
  EXPECT_EQ(listingsAtDevice(), 1u);
}

}  // namespace
