// The simulated home network against curl and raw sockets: what the launcher
// publishes and writes into the service's account, the gateways' routing and
// knobs, the relay's routing, 502s and counters, and the device's answers.
#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/peer_process.h"

using testsupport::HomeNet;
using testsupport::HomeNetRequest;
using testsupport::ListenerFault;
using testsupport::TempDir;

namespace {

// Starts a simulated home network from basic.json for each test, drives it over loopback with curl
// or raw sockets, and checks both what the client received and what the network's request logs
// recorded. GoogleTest builds a new fixture for each test, so logs, counters and knobs start fresh
// and entries can be counted and indexed exactly. Cookies steer a request: GC_ID names the
// gateway, then LD_ID a device behind it or DST_PORT a port to verify. The HomeNetIceTest cases at
// the end start their own networks from inline JSON instead.
class HomeNetTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use ports and
  // ids without checking again that the network runs.
  void SetUp() override { ASSERT_TRUE(net_.startWithFile(HomeNet::scenarioFile("basic"))) << net_.output(); }

  // GET through curl with the cookie header; the body lands in *body, the
  // status is the answer.
  int get(const std::string& url, const std::string& cookies, std::string* body,
          std::vector<std::string> extra = {}) {
    // Holds only what -w prints, because -o sends the body to a file; that is what lets the status
    // be read straight from it.
    std::string out;
    std::string file = dir_.path() + "/body";
    // With -k curl accepts the testbed's certificates unverified, so one helper serves both http
    // and https URLs. Whether a certificate verifies is tested separately.
    std::vector<std::string> args = {"-k", "-o", file, "-w", "%{http_code}", "-H", "Cookie: " + cookies};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    // The name needs no qualifier: dir_ is a testsupport type, so argument-dependent lookup finds
    // it. The exit code is dropped because the printed status already tells an answer from none.
    runCurl(dir_, args, &out);
    *body = testsupport::readFile(file);
    // curl prints 000 when no response arrived, which becomes 0 here. Tests therefore expect 0 for
    // refused, cut or timed-out requests, and a real status such as 502 when something did answer.
    return atoi(out.c_str());
  }

  static std::string http(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  static std::string https(int port, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }

  // A gateway's public forward and the device behind it (gateway N, device
  // 10 N): gateway 3's speaks plain HTTP, gateway 2's TLS.
  struct Forward {
    uint32_t gateway;
    bool tls;
  };
  // The order matters: the tests that need TLS take kForwards[1], so a new entry belongs at the
  // end.
  static constexpr Forward kForwards[] = {{3, false}, {2, true}};
  // The port is looked up on each call because it belongs to the running network; only the scheme
  // is fixed by the entry.
  std::string forwardUrl(const Forward& f, const std::string& path) {
    const int port = net_.gateway(f.gateway).publicPort;
    return f.tls ? https(port, path) : http(port, path);
  }
  // For gateway 3 this gives "GC_ID=3, LD_ID=30". The pairs are joined by a comma, one of the two
  // separators the gateway is tested to accept.
  static std::string deviceCookies(const Forward& f) {
    return "GC_ID=" + std::to_string(f.gateway) + ", LD_ID=" + std::to_string(f.gateway * 10);
  }

  HomeNet net_;
  TempDir dir_;
};

// Compares the addresses the service answers over HTTP with the ports the launcher reports through
// net_, so a value written wrongly into the account shows up as a mismatch.
TEST_F(HomeNetTest, ServiceAnswersThePickedAddresses) {
  std::string out;
  ASSERT_EQ(testsupport::runCurl(dir_, {"-H", "Cookie: JSESSIONID=SESSION-OWNER", net_.serviceBaseUrl() + "/kv/ld"}, &out), 0);
  Json::Value reply;
  ASSERT_TRUE(Json::Reader().parse(out, reply)) << out;
  const Json::Value& params = reply["iceParameters"]["params"];
  EXPECT_EQ(params["relayIp"].asString(), "127.0.0.1");
  EXPECT_EQ(params["relayPort"].asInt(), net_.relay().plain);
  EXPECT_EQ(params["relayPort"].asInt(), net_.relay().answeredRelayPort);
  EXPECT_EQ(params["relayPortTLS"].asInt(), net_.relay().tls);
  // Counted because the checks in the loop would all pass on an empty device list; the total after
  // it rules that out.
  int seen = 0;
  for (const Json::Value& d : reply["devices"]) {
    uint32_t id = d["lanDeviceId"].asUInt();
    EXPECT_EQ(d["ipAddress"].asString(), "127.0.0.1");
    EXPECT_EQ(d["port"].asInt(), net_.device(id).port);
    const Json::Value& g = d["gatewayClient"];
    uint32_t gid = g["gatewayClientId"].asUInt();
    // basic.json: 1 on the LAN, 2 and 3 public, 4 without forward.
    EXPECT_EQ(g.isMember("localIpAddress"), gid == 1);
    if (gid == 1) {
      EXPECT_EQ(g["localIpAddress"].asString(), net_.gateway(1).lanHost);
    }
    EXPECT_EQ(g.isMember("upnpPort"), gid != 4);
    if (gid != 4) {
      EXPECT_EQ(g["upnpPort"].asInt(), net_.gateway(gid).publicPort);
    }
    seen++;
  }
  EXPECT_EQ(seen, 5);
  EXPECT_TRUE(net_.gateway(1).publicTls);   // 3.4
  EXPECT_FALSE(net_.gateway(3).publicTls);  // 2.9
}

// The table and the gateway's log are compared index by index, so a case must cause exactly one
// request, and the cases must run in table order.
TEST_F(HomeNetTest, GatewayRoutesByItsCookies) {
  struct Case {
    std::string cookies;
    std::string path;
    int status;
    std::string route;
  } cases[] = {
      {"JSESSIONID=S, GC_ID=1, DST_PORT=4080", "/verify", 200, "port 4080"},
      {"JSESSIONID=S; GC_ID=1; DST_PORT=4080", "/verify", 200, "port 4080"},  // "; " too
      {"JSESSIONID=S, GC_ID=1, DST_PORT=4848", "/verify", 502, "port 4848"},  // 3.4 verifies on 4080
      {"JSESSIONID=S, GC_ID=1, DST_PORT=4080", "/other", 404, "port 4080"},
      {"JSESSIONID=S, GC_ID=2, DST_PORT=4080", "/verify", 403, "refused"},    // another gateway
      {"JSESSIONID=S, DST_PORT=4080", "/verify", 403, "refused"},
      {"JSESSIONID=S, GC_ID=1, LD_ID=10", "/hello.txt", 200, "device 10"},
      {"JSESSIONID=S, GC_ID=1, LD_ID=20", "/hello.txt", 404, "device 20"},    // not behind 1
  };
  int lan = net_.gateway(1).lan;
  for (const Case& c : cases) {
    std::string body;
    EXPECT_EQ(get(http(lan, c.path), c.cookies, &body), c.status) << c.cookies << " " << c.path;
    if (c.status == 403) {
      EXPECT_FALSE(body.empty());
    }
    if (c.route == "device 10") {
      EXPECT_EQ(body, "hello from the living room\n");
    }
  }
  std::vector<HomeNetRequest> log = net_.gatewayRequests(1);
  // Refused requests are logged too, hence one entry per case. The check is fatal because the loop
  // below uses the log's index to read the table.
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); i++) {
    EXPECT_EQ(log[i].listener, "lan");
    EXPECT_EQ(log[i].route, cases[i].route);
    EXPECT_EQ(log[i].status, cases[i].status);
  }
  EXPECT_EQ(log[0].cookie("DST_PORT"), "4080");
  // The device got the request unchanged, cookies and all.
  std::vector<HomeNetRequest> device = net_.deviceRequests(10);
  // Of the eight cases only the one with LD_ID=10 gets as far as this device; the others end at
  // the gateway.
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].cookieHeader, "JSESSIONID=S, GC_ID=1, LD_ID=10");
}

TEST_F(HomeNetTest, PublicForwardSpeaksTlsFromVersionThreeAndPlainBefore) {
  std::string body;
  // Gateway 2 is verified on port 4848, while gateway 1, at version 3.4, takes 4080. The cookie
  // has to match the gateway's version or the answer is not 200.
  EXPECT_EQ(get(https(net_.gateway(2).publicPort, "/verify"), "GC_ID=2, DST_PORT=4848", &body), 200);
  EXPECT_EQ(body, "OK");
  // Only 200 is ruled out: plain HTTP sent to a TLS port may end in an error status or in no
  // answer at all, which get() reports as 0.
  EXPECT_NE(get(http(net_.gateway(2).publicPort, "/verify"), "GC_ID=2, DST_PORT=4848", &body), 200);
  EXPECT_EQ(get(http(net_.gateway(3).publicPort, "/bytes/10"), "GC_ID=3, LD_ID=30", &body), 200);
  // The arguments are offset and length, so this is the first ten bytes of the pattern.
  EXPECT_EQ(body, HomeNet::patternBytes(0, 10));
  std::vector<HomeNetRequest> log = net_.gatewayRequests(2);
  // Only non-emptiness is required, since the plain attempt may or may not have left an entry. The
  // TLS request came first, so it is entry 0 either way.
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].tls);
  EXPECT_EQ(log[0].listener, "public");
}

// The service's site over TLS: its certificate holds up for localhost and
// 127.0.0.1 under the CA the launcher publishes, and for nothing else; the
// published file holds that CA's certificate and no key.
TEST_F(HomeNetTest, ServiceSiteOverTlsIsVerifiedByItsOwnCa) {
  const std::string site = net_.serviceSecureSite();
  // Searches from the end because the scheme has a colon as well: a site ending in ":8443" gives
  // "8443".
  const std::string port = site.substr(site.rfind(':') + 1);
  const std::string ca = testsupport::readFile(net_.serviceCaFile());
  EXPECT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_EQ(ca.find("PRIVATE KEY"), std::string::npos);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // curl verifies unless told -k
    int status;                     // 0: curl fails, no answer
    std::string body;
  };
  // The last two cases must fail for one reason each. The first lacks only the CA. The second has
  // it, and --resolve leads example.org to the same server without DNS, so only the name in the
  // certificate is left to object to.
  const Case cases[] = {
      {"by name", {"--cacert", net_.serviceCaFile(), site + "/terms-and-conditions?mode=raw&lang=fr"}, 200,
       "lang=fr"},
      {"by address", {"--cacert", net_.serviceCaFile(), "https://127.0.0.1:" + port + "/licences"}, 200,
       "<title>Licences</title>"},
      {"without the CA", {site + "/licences"}, 0, ""},
      {"under another name", {"--cacert", net_.serviceCaFile(), "--resolve", "example.org:" + port + ":127.0.0.1",
                              "https://example.org:" + port + "/licences"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::vector<std::string> args = {"-o", dir_.path() + "/page", "-w", "%{http_code}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // All cases write to the same file; removing it first keeps a page fetched by an earlier case
    // from satisfying the body check of a later one.
    std::remove((dir_.path() + "/page").c_str());
    const int rc = runCurl(dir_, args, &out);
    // Without -f curl exits with 0 for any HTTP status, so a non-zero exit means that no answer
    // was accepted. Exit code and status must agree on that.
    EXPECT_EQ(rc == 0, c.status != 0) << out;
    EXPECT_EQ(atoi(out.c_str()), c.status) << out;
    const std::string page = testsupport::readFile(dir_.path() + "/page");
    if (c.status) {
      EXPECT_NE(page.find(c.body), std::string::npos) << page;
    }
  }
}

// Sends six requests through the relay's three listeners, then checks the log by position, so
// adding or moving a request shifts the indexes below.
TEST_F(HomeNetTest, RelayRoutesByGatewayAndAnswers502WhenItCannot) {
  std::string body;
  EXPECT_EQ(get(https(net_.relay().tls, "/bytes/100000"), "JSESSIONID=S, GC_ID=2, LD_ID=20", &body), 200);
  EXPECT_EQ(body, HomeNet::patternBytes(0, 100000));
  EXPECT_EQ(get(http(net_.relay().port1443, "/verify"), "GC_ID=3, DST_PORT=4080", &body), 200);
  EXPECT_EQ(get(https(net_.relay().plain, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 200);
  EXPECT_EQ(get(http(net_.relay().plain, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 200);
  EXPECT_EQ(get(http(net_.relay().plain, "/verify"), "GC_ID=99, DST_PORT=4080", &body), 502);
  EXPECT_FALSE(body.empty());
  // Gateway 1 answered through this same port just before, so the 502 that follows is due to its
  // going off line and not to a missing route.
  ASSERT_TRUE(net_.setGatewayOffline(1, true));
  EXPECT_EQ(get(http(net_.relay().plain, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 502);
  std::vector<HomeNetRequest> log = net_.relayRequests();
  // Both 502s count as well: the relay logs requests it cannot route, with the gateway they asked
  // for.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].listener, "tls");
  EXPECT_EQ(log[1].listener, "port1443");
  EXPECT_FALSE(log[1].tls);
  EXPECT_TRUE(log[2].tls);  // the plain port takes TLS too
  EXPECT_FALSE(log[3].tls);
  EXPECT_EQ(log[4].route, "gateway 99");
  // The gateway saw the relayed request on its link, cookies kept.
  std::vector<HomeNetRequest> gw = net_.gatewayRequests(2);
  ASSERT_EQ(gw.size(), 1u);
  EXPECT_EQ(gw[0].listener, "link");
  EXPECT_EQ(gw[0].cookieHeader, "JSESSIONID=S, GC_ID=2, LD_ID=20");
}

// The three URLs go to a single curl process, which can reuse its connection; separate runs would
// open one each and prove nothing about the relay.
TEST_F(HomeNetTest, RelayKeepsOneConnectionForConsecutiveRequests) {
  // Clears earlier counts so that the connection count below covers this curl command alone.
  ASSERT_TRUE(net_.resetRelayCounters());
  std::string out;
  std::string url = http(net_.relay().plain, "/bytes/1000");
  ASSERT_EQ(testsupport::runCurl(dir_, {"-o", "/dev/null", "-o", "/dev/null", "-o", "/dev/null", "-H",
                                         "Cookie: GC_ID=2, LD_ID=20", url, url, url}, &out), 0) << out;
  EXPECT_EQ(net_.relayConnectionCount(), 1);
  std::vector<HomeNetRequest> device = net_.deviceRequests(20);
  ASSERT_EQ(device.size(), 3u);
  EXPECT_EQ(device[0].connection, device[2].connection);  // one upstream too
}

// Uses a raw socket because the client must stay open and silent after its answer, which leaves
// the close to the relay.
TEST_F(HomeNetTest, RelayClosesIdleConnectionsAfterItsTimeOut) {
  ASSERT_TRUE(net_.setRelayIdleTimeout(200));
  int fd = testsupport::connectLoopback(net_.relay().plain);
  ASSERT_GE(fd, 0);
  // HTTP/1.1 without "Connection: close" keeps the connection open after the answer, so the
  // relay's idle limit is what ends it.
  std::string request = "GET /verify HTTP/1.1\r\nHost: x\r\nCookie: GC_ID=1, DST_PORT=4080\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Bounds the wait to 20 seconds. Running out makes recv return -1, while an orderly close
  // returns 0, and the check on n after the loop relies on that difference.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string received;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(n, 0) << "closed by the relay, not by the receive time-out";
  EXPECT_EQ(received.compare(0, 15, "HTTP/1.1 200 OK"), 0) << received;
}

// Sets each fault in turn on the LAN listener of gateway 1, telling them apart by what a client
// sees: no connection, a connection without an answer, or silence.
TEST_F(HomeNetTest, GatewayListenerFaults) {
  int lan = net_.gateway(1).lan;
  std::string body;
  ASSERT_TRUE(net_.setGatewayFault(1, "lan", ListenerFault::kRefused));
  EXPECT_LT(testsupport::connectLoopback(lan), 0);
  // The port stays the gateway's while refused: nobody else can take it,
  // so it always listens there again.
  {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(lan));
    // Binds to the gateway's own LAN address, since the same port on another address could well be
    // free and would show nothing.
    ASSERT_EQ(inet_pton(AF_INET, net_.gateway(1).lanHost.c_str(), &address.sin_addr), 1);
    EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    close(fd);
  }
  ASSERT_TRUE(net_.setGatewayFault(1, "lan", ListenerFault::kClosed));
  EXPECT_EQ(get(http(lan, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 0);
  ASSERT_TRUE(net_.setGatewayFault(1, "lan", ListenerFault::kBlackholed));
  // A blackholed listener never ends the exchange, so curl needs its own limit here. The closed
  // listener above needs none because the connection ends by itself.
  EXPECT_EQ(get(http(lan, "/verify"), "GC_ID=1, DST_PORT=4080", &body, {"--max-time", "1"}), 0);
  ASSERT_TRUE(net_.setGatewayFault(1, "lan", ListenerFault::kNone));
  EXPECT_EQ(get(http(lan, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 200);
  // The public listener was never touched.
  EXPECT_EQ(get(https(net_.gateway(1).publicPort, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 200);
}

TEST_F(HomeNetTest, SlowAnswersAndVerificationFailingFromAMoment) {
  int lan = net_.gateway(1).lan;
  std::string body;
  ASSERT_TRUE(net_.setGatewaySlow(1, "lan", 1500));
  // The delay of 1500 must outlast curl's half second. Raising the limit or shortening the delay
  // too far would let the answer through.
  EXPECT_EQ(get(http(lan, "/verify"), "GC_ID=1, DST_PORT=4080", &body, {"--max-time", "0.5"}), 0);
  ASSERT_TRUE(net_.setGatewaySlow(1, "lan", 0));
  // The second argument says how far off the failing begins. With 0 the next request already gets
  // the given 503; with 60000 the moment still lies ahead and the answer is 200; -1 gives 200 as
  // well.
  ASSERT_TRUE(net_.failVerification(1, 0, 503));
  EXPECT_EQ(get(http(lan, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 503);
  EXPECT_FALSE(body.empty());
  ASSERT_TRUE(net_.failVerification(1, 60000));
  EXPECT_EQ(get(http(lan, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 200);
  ASSERT_TRUE(net_.failVerification(1, -1));
  EXPECT_EQ(get(http(lan, "/verify"), "GC_ID=1, DST_PORT=4080", &body), 200);
}

// Going off line must show in two places, the gateway's listeners and the status the service
// reports, and coming back must restore both.
TEST_F(HomeNetTest, OfflineGatewayRefusesAndTheServiceShowsIt) {
  ASSERT_TRUE(net_.setGatewayOffline(2, true));
  EXPECT_LT(testsupport::connectLoopback(net_.gateway(2).publicPort), 0);
  EXPECT_LT(testsupport::connectLoopback(net_.gateway(2).link), 0);
  std::string out;
  testsupport::runCurl(dir_, {"-H", "Cookie: JSESSIONID=SESSION-OWNER", net_.serviceBaseUrl() + "/kv/gc/2"}, &out);
  EXPECT_NE(out.find("OFFLINE"), std::string::npos) << out;
  ASSERT_TRUE(net_.setGatewayOffline(2, false));
  std::string body;
  EXPECT_EQ(get(https(net_.gateway(2).publicPort, "/verify"), "GC_ID=2, DST_PORT=4848", &body), 200);
  testsupport::runCurl(dir_, {"-H", "Cookie: JSESSIONID=SESSION-OWNER", net_.serviceBaseUrl() + "/kv/gc/2"}, &out);
  EXPECT_NE(out.find("CONNECTED"), std::string::npos) << out;
}

TEST_F(HomeNetTest, DeviceAnswersThroughTheGatewayByteExact) {
  int pub = net_.gateway(2).publicPort;
  const std::string cookies = "GC_ID=2, LD_ID=20";
  std::string body;
  EXPECT_EQ(get(https(pub, "/chunked/200000"), cookies, &body), 200);
  EXPECT_EQ(body, HomeNet::patternBytes(0, 200000));
  EXPECT_EQ(get(https(pub, "/stream/5000000"), cookies, &body), 200);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both five-megabyte strings on a
  // mismatch.
  EXPECT_TRUE(body == HomeNet::patternBytes(0, 5000000));
  // Range ends are inclusive: 100-199 is 100 bytes starting at offset 100, hence patternBytes(100,
  // 100) and status 206.
  EXPECT_EQ(get(https(pub, "/bytes/1000"), cookies, &body, {"-H", "Range: bytes=100-199"}), 206);
  EXPECT_EQ(body, HomeNet::patternBytes(100, 100));
  std::string out;
  // --data-binary turns the request into a POST and sends the text unaltered.
  ASSERT_EQ(testsupport::runCurl(dir_, {"-k", "-H", "Cookie: " + cookies, "--data-binary", "posted bytes",
                                         https(pub, "/echo")}, &out), 0);
  EXPECT_EQ(out, "posted bytes");
  std::vector<HomeNetRequest> log = net_.deviceRequests(20);
  // Entries follow the order of sending: 0 chunked, 1 stream, 2 range, 3 echo.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].method, "POST");
  EXPECT_EQ(log[3].body, "posted bytes");
  EXPECT_EQ(log[2].header("Range"), "bytes=100-199");
}

// Bodies pass the forward on one kept-alive connection whatever their
// framing, plain and over TLS: length, chunks, a request body past what the
// log keeps, and a small answer after the large ones.
TEST_F(HomeNetTest, ForwardPassesBodiesByteExactOnOneConnection) {
  const size_t big = 3000000;
  const std::string upload = dir_.path() + "/upload";
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl opens it. Offset 7 shifts the upload against the downloads, which start at
    // 0.
    std::ofstream(upload, std::ios::binary) << HomeNet::patternBytes(7, big);
  }
  for (const Forward& c : kForwards) {
    SCOPED_TRACE(c.gateway);
    auto url = [&](const std::string& path) { return forwardUrl(c, path); };
    const std::string cookies = "Cookie: " + deviceCookies(c);
    const std::string files[] = {dir_.path() + "/a", dir_.path() + "/b", dir_.path() + "/c", dir_.path() + "/d"};
    std::string out;
    // One curl process makes all four transfers, so the connection can be reused. --next starts a
    // fresh set of options, keeping --data-binary from turning the downloads into POSTs; -k and
    // the cookies must therefore be given again.
    ASSERT_EQ(testsupport::runCurl(dir_, {"-k", "-H", cookies, "-o", files[0], url("/bytes/3000000"), "-o", files[1],
                                          url("/chunked/3000000"), "-o", files[2], url("/bytes/100"), "--next", "-k",
                                          "-H", cookies, "--data-binary", "@" + upload, "-o", files[3], url("/echo")},
                                   &out),
              0)
        << out;
    EXPECT_TRUE(testsupport::readFile(files[0]) == HomeNet::patternBytes(0, big));
    EXPECT_TRUE(testsupport::readFile(files[1]) == HomeNet::patternBytes(0, big));
    EXPECT_EQ(testsupport::readFile(files[2]), HomeNet::patternBytes(0, 100));
    EXPECT_TRUE(testsupport::readFile(files[3]) == HomeNet::patternBytes(7, big));
    std::vector<HomeNetRequest> log = net_.gatewayRequests(c.gateway);
    ASSERT_EQ(log.size(), 4u);
    for (const HomeNetRequest& r : log) {
      EXPECT_EQ(r.status, 200) << r.target;
      EXPECT_EQ(r.connection, log[0].connection) << r.target;
      EXPECT_EQ(r.tls, c.tls) << r.target;
    }
    // bodyBytes counts the whole upload of 3000000 bytes, while the logged body stops at the first
    // 65536; both are checked so that neither is taken for the other.
    EXPECT_EQ(log[3].bodyBytes, big);
    EXPECT_TRUE(log[3].body == HomeNet::patternBytes(7, 64 * 1024));
    std::vector<HomeNetRequest> device = net_.deviceRequests(c.gateway * 10);
    ASSERT_EQ(device.size(), 4u);
    EXPECT_EQ(device[3].bodyBytes, big);
  }
}

// An answer after which the forward closes the client's connection (the
// request asked it to) arrives whole before the close, plain and over TLS.
TEST_F(HomeNetTest, ForwardClosesOnlyAfterTheWholeAnswer) {
  const size_t big = 5000000;
  for (const Forward& c : kForwards) {
    SCOPED_TRACE(c.gateway);
    std::string body;
    EXPECT_EQ(get(forwardUrl(c, "/bytes/" + std::to_string(big)), deviceCookies(c), &body, {"-H", "Connection: close"}),
              200);
    // Checked apart from the content so that a cut answer reports its length instead of just a
    // failed comparison.
    EXPECT_EQ(body.size(), big);
    EXPECT_TRUE(body == HomeNet::patternBytes(0, big));
  }
}

// A request that comes while a large answer is still on its way waits for
// it: both answers arrive whole and in order.
TEST_F(HomeNetTest, PlainForwardAnswersPipelinedRequestsInOrder) {
  // Shared by both requests. Only the second adds "Connection: close", so the exchange ends after
  // the second answer and not after the first.
  const std::string head = "Host: x\r\nCookie: GC_ID=3, LD_ID=30\r\n";
  bool closed = false;
  std::string answer = testsupport::exchangeUntilClose(
      net_.gateway(3).publicPort,
      "GET /bytes/2000000 HTTP/1.1\r\n" + head + "\r\nGET /bytes/10 HTTP/1.1\r\n" + head +
          "Connection: close\r\n\r\n",
      &closed);
  ASSERT_TRUE(closed);
  size_t first = answer.find("\r\n\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_TRUE(answer.compare(first + 4, 2000000, HomeNet::patternBytes(0, 2000000)) == 0);
  // The first body starts at first + 4 and is exactly 2000000 bytes, so the search resumes behind
  // it and the second answer's status line must stand right there.
  size_t second = answer.find("\r\n\r\n", first + 4 + 2000000);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0);
  EXPECT_EQ(answer.compare(first + 4 + 2000000, 15, "HTTP/1.1 200 OK"), 0);
  // Takes everything up to the end, so stray bytes after the second body of ten fail the test too.
  EXPECT_EQ(answer.substr(second + 4), HomeNet::patternBytes(0, 10));
}

// Over TLS the client's reading pauses while a large answer's body is
// sealed on other threads: a request sent in the middle of it is read
// after it, and both answers arrive whole and in order.
TEST_F(HomeNetTest, TlsForwardReadsARequestSentMidAnswerAfterIt) {
  const Forward tls = kForwards[1];
  const std::string head = "Host: x\r\nCookie: " + deviceCookies(tls) + "\r\n";
  // Far more than the sockets' buffers hold: the answer is still coming
  // when the client has read its first megabyte.
  const size_t big = 30000000;
  testsupport::TlsExchange script;
  // Goes out only once the client has received laterAfter bytes, and asks for the close that ends
  // the exchange after the second answer.
  script.later = "GET /bytes/10 HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n";
  script.laterAfter = 1000000;
  bool closed = false;
  std::string answer = testsupport::tlsExchangeUntilClose(
      net_.gateway(tls.gateway).publicPort, "GET /bytes/" + std::to_string(big) + " HTTP/1.1\r\n" + head + "\r\n",
      &closed, script);
  ASSERT_TRUE(closed);
  size_t first = answer.find("\r\n\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_TRUE(answer.compare(first + 4, big, HomeNet::patternBytes(0, big)) == 0);
  size_t second = answer.find("\r\n\r\n", first + 4 + big);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(answer.compare(first + 4 + big, 15, "HTTP/1.1 200 OK"), 0);
  EXPECT_EQ(answer.substr(second + 4), HomeNet::patternBytes(0, 10));
}

// A TLS client that goes away in the middle of a large answer leaves the
// forward serving: each time, the next client gets its whole answer.
TEST_F(HomeNetTest, TlsForwardServesOnAfterClientsLeaveMidAnswer) {
  const Forward tls = kForwards[1];
  const int port = net_.gateway(tls.gateway).publicPort;
  const std::string head = "Host: x\r\nCookie: " + deviceCookies(tls) + "\r\n";
  // Repeats the departure on the same running gateway, so harm that builds up from one abandoned
  // answer to the next has a chance to show.
  for (int leaving = 0; leaving < 3; ++leaving) {
    SCOPED_TRACE(leaving);
    bool closed = false;
    testsupport::TlsExchange script;
    // The client leaves after about 2000000 of 100000000 bytes, long before the answer could be
    // complete.
    script.atMost = 2000000;
    const std::string part =
        testsupport::tlsExchangeUntilClose(port, "GET /bytes/100000000 HTTP/1.1\r\n" + head + "\r\n", &closed, script);
    // False shows that the client ended the exchange, not the forward. The size below is a lower
    // bound because the last read may run past the limit.
    EXPECT_FALSE(closed);
    EXPECT_GE(part.size(), 2000000u);
    std::string body;
    ASSERT_EQ(get(forwardUrl(tls, "/bytes/3000000"), deviceCookies(tls), &body), 200);
    EXPECT_TRUE(body == HomeNet::patternBytes(0, 3000000));
  }
}

}  // namespace

namespace {

// True when a classic STUN Binding request (no magic cookie) sent to the
// loopback UDP port gets a Binding success with its transaction id.
bool answersBinding(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // UDP reports no lost datagram, so without this limit an unanswered request would block the test
  // for good.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  // A bare 20-byte STUN header: type 0x0001 for a Binding request and length 0, as no attributes
  // follow.
  unsigned char request[20] = {0x00, 0x01, 0x00, 0x00};
  // Fills the 16-byte classic transaction id with 28, 35, 42 and so on up to 133. Its first four
  // bytes thus differ from the magic cookie 0x2112A442, which would mark the newer form.
  for (int i = 4; i < 20; i++) request[i] = static_cast<unsigned char>(i * 7);
  unsigned char answer[1500];
  ssize_t n = -1;
  if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof request)
    n = recv(fd, answer, sizeof answer, 0);
  close(fd);
  // The length is tested first, so answer is not read when sending or receiving failed and n is
  // -1. Type 0x0101 is a Binding success, and the echoed id ties it to this request.
  return n >= 20 && answer[0] == 0x01 && answer[1] == 0x01 && std::equal(request + 4, request + 20, answer + 4);
}

// The pieces a gateway reachable only by ICE needs: a forward that refuses,
// a relay that is down, and the TURN relay answered in the ICE parameters.
TEST(HomeNetIceTest, RefusedForwardRelayDownAndTurn) {
  HomeNet net;
  // The relay is marked down rather than left out, so the service still publishes a port for it,
  // one that must refuse connections.
  ASSERT_TRUE(net.startWithText(R"({
    "account": {"email": "owner@example.org", "sessions": ["S1"]},
    "ice": {"turnUsername": "u", "turnPassword": "p"},
    "relay": {"down": true},
    "turn": {},
    "stun": {},
    "gateways": [{"gatewayClientId": 1, "status": "CONNECTED", "version": "3.5", "_forward": "refused"}]
  })")) << net.output();
  testsupport::GatewayPorts g = net.gateway(1);
  EXPECT_LT(testsupport::connectLoopback(g.publicPort), 0);
  EXPECT_LT(testsupport::connectLoopback(g.lan), 0);
  EXPECT_FALSE(net.hasRelay());
  bool closed = false;
  std::string answer = testsupport::exchangeUntilClose(
      net.servicePort(), "GET /app/kv/ld HTTP/1.1\r\nHost: s\r\nCookie: JSESSIONID=S1\r\nConnection: close\r\n\r\n",
      &closed);
  ASSERT_TRUE(closed);
  Json::Value reply;
  // Parses what follows the blank line that ends the headers; closed was required above, so the
  // body is complete by then.
  std::istringstream(answer.substr(answer.find("\r\n\r\n") + 4)) >> reply;
  const Json::Value& params = reply["iceParameters"]["params"];
  EXPECT_EQ(params["relayIp"].asString(), "127.0.0.1");
  EXPECT_LT(testsupport::connectLoopback(params["relayPort"].asInt()), 0) << "the relay is down";
  // No program started later can take that port and answer in the relay's
  // place: it stays bound, refusing, while the network runs.
  int other = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  relay.sin_port = htons(static_cast<uint16_t>(params["relayPort"].asInt()));
  const int bound = bind(other, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
  // Saved at once because close() may overwrite errno before it is checked.
  const int bindError = errno;
  close(other);
  EXPECT_EQ(bound, -1);
  EXPECT_EQ(bindError, EADDRINUSE);
  EXPECT_EQ(params["turnAddress"].asString(), "127.0.0.1");
  ASSERT_GT(net.turnPort(), 0);
  EXPECT_EQ(params["turnPort"].asInt(), net.turnPort());
  int turn = testsupport::connectLoopback(net.turnPort());
  EXPECT_GE(turn, 0) << "testbed-relay listens";
  if (turn >= 0) close(turn);
  EXPECT_EQ(reply.toStyledString().find("_ice"), std::string::npos) << "the service's own members stay inside";
  ASSERT_GT(net.stunPort(), 0);
  EXPECT_EQ(params["stunAddress"].asString(), "127.0.0.1");
  EXPECT_EQ(params["stunPort"].asInt(), net.stunPort());
  // Ready means stund itself holds the published port.
  EXPECT_TRUE(answersBinding(net.stunPort()));
}

// A gateway kept out of the relay's map: the relay answers 502 for it and
// still routes the others.
TEST(HomeNetIceTest, GatewayLeftOutOfTheRelay) {
  HomeNet net;
  // The gateways differ only in their id and in "_relay": false, so different answers from the
  // relay come down to that member.
  ASSERT_TRUE(net.startWithText(R"({
    "account": {"email": "owner@example.org", "sessions": ["S1"]},
    "relay": {},
    "gateways": [{"gatewayClientId": 1, "status": "CONNECTED", "version": "3.5"},
                 {"gatewayClientId": 2, "status": "CONNECTED", "version": "3.5", "_relay": false}]
  })")) << net.output();
  auto status = [&](int gateway) {
    bool closed = false;
    std::string answer = testsupport::exchangeUntilClose(
        net.relay().plain,
        "GET /verify HTTP/1.1\r\nHost: r\r\nCookie: GC_ID=" + std::to_string(gateway) +
            ", DST_PORT=4848\r\nConnection: close\r\n\r\n",
        &closed);
    // "HTTP/1.1 " is nine characters, so the three status digits start at index 9. A shorter or
    // empty answer gives -1, which matches no expected status.
    return answer.size() > 12 ? atoi(answer.c_str() + 9) : -1;
  };
  EXPECT_EQ(status(1), 200);
  EXPECT_EQ(status(2), 502);
}

}  // namespace
