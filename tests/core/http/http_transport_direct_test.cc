/*
 * Runs HTTP requests against real nginx and Apache servers and against a server with scripted
 * replies, and checks when a connection is reused, replaced or given up, how logins are answered,
 * and where bytes written by hand end up. Most requests go through fetchVia, which sends on a
 * PoolTunnel and waits for the outcome. The tests then compare two views: the client's result, and
 * what the server saw in its access log or its connection and request counts. Requests sent
 * through the same tunnel share its pooled transport, so their order matters and a later result
 * depends on how the earlier answer ended.
 */
#include "core/http/HTTPTransportDirect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/http/HTTPRequest.h"
#include "core/http/HTTPSession.h"
#include "core/http/ProxyConfiguration.h"
#include "http_fetch.h"
#include "core/registry/factory.h"
#include "support/apache_server.h"
#include "support/loop_fixture.h"
#include "support/nginx_server.h"
#include "support/pool_tunnel.h"
#include "support/scripted_server.h"

namespace http_transport_direct_test {
namespace {

using std::chrono::milliseconds;
using testsupport::NginxAccessEntry;
using testsupport::NginxServer;
using testsupport::PoolTunnel;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using After = ScriptedReply::After;

ScriptedReply reply(const std::string& bytes, After after = After::kNextRequest) {
  return testsupport::makeReply(bytes, after);
}

// Blocks until the fetch ends, so consecutive calls on one tunnel run strictly one after another.
// A wait that fails is recorded but does not stop the test: the result is still returned, and the
// caller's own checks run on it.
FetchResult fetchVia(const std::shared_ptr<PoolTunnel>& tunnel, std::shared_ptr<HTTPRequest> request,
                     bool streaming = false) {
  Fetch fetch(streaming);
  fetch.via(tunnel, std::move(request));
  EXPECT_TRUE(fetch.wait());
  return fetch.result();
}

FetchResult fetchVia(const std::shared_ptr<PoolTunnel>& tunnel, const std::string& url) {
  return fetchVia(tunnel, std::make_shared<HTTPRequest>(url, 0));
}

class TransportTest : public LoopTest {
 protected:
  // nginx's access log, once it lists n answers.
  std::vector<NginxAccessEntry> entries(const NginxServer& nginx, std::size_t n) {
    std::vector<NginxAccessEntry> e = nginx.waitForAccessEntries(n);
    // Only records a failure, so a short log can still be returned. Callers assert the exact size
    // before they index into it.
    EXPECT_GE(e.size(), n);
    return e;
  }

  // GoogleTest builds a new fixture for each test, so no pooled connection passes from one test to
  // the next.
  std::shared_ptr<PoolTunnel> tunnel_ = std::make_shared<PoolTunnel>();
};

TEST_F(TransportTest, ProxySettingIsDirect) {
  HTTPProxyDef proxy = ProxyConfiguration::getInstance()->getProxy(HTTPRequest("http://a/", 0));
  EXPECT_TRUE(proxy.direct);
  EXPECT_TRUE(proxy.host.empty());
  // Repeated calls must give the same object, not equal copies.
  EXPECT_EQ(ProxyConfiguration::getInstance(), ProxyConfiguration::getInstance());
}

// A 404 (its body read to the end), then a file, then a streamed file: all
// on the first connection, which went back to the tunnel each time.
TEST_F(TransportTest, PooledConnectionCarriesTheNextRequests) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  nginx.writeFile("a.txt", "first file\n");
  // The digest stands in for the contents: the streamed fetch below is compared by its md5, not by
  // a 200000-byte body.
  const std::string digest = nginx.writeGeneratedFile("b.bin", 200000);

  FetchResult missing = fetchVia(tunnel_, nginx.httpUrl("/missing"));
  EXPECT_EQ(missing.errorText, "404 NOT FOUND");
  FetchResult a = fetchVia(tunnel_, nginx.httpUrl("/a.txt"));
  EXPECT_FALSE(a.error) << a.errorText;
  EXPECT_EQ(a.body, "first file\n");
  FetchResult b = fetchVia(tunnel_, std::make_shared<HTTPRequest>(nginx.httpUrl("/b.bin"), 0), true);
  EXPECT_FALSE(b.error) << b.errorText;
  EXPECT_EQ(b.md5, digest);
  FetchResult again = fetchVia(tunnel_, nginx.httpUrl("/a.txt"));
  EXPECT_EQ(again.body, "first file\n");

  // nginx logs a request once it has finished with it, which can be after the client has the
  // answer, so the log is waited for.
  std::vector<NginxAccessEntry> log = entries(nginx, 4);
  ASSERT_EQ(log.size(), 4u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].connection, log[0].connection);
    // nginx counts requests per connection from 1, so the four entries must read 1, 2, 3, 4. A
    // reconnect anywhere would start again at 1.
    EXPECT_EQ(log[i].connectionRequests, static_cast<int>(i) + 1);
  }
  EXPECT_EQ(log[0].status, 404);
  EXPECT_EQ(tunnel_->transportsMade(), 1);
  EXPECT_EQ(tunnel_->sessionsFinished(), 4);
}

// nginx closes after two requests per connection (and says so), and closes
// idle connections after two seconds; a request that asks to close gets its
// own connection.
TEST_F(TransportTest, ConnectionCloseIsHonoured) {
  testsupport::NginxOptions options;
  options.keepaliveRequests = 2;
  options.keepaliveTimeout = "2s";
  NginxServer nginx(options);
  ASSERT_TRUE(nginx.start()) << nginx.log();
  nginx.writeFile("a.txt", "a\n");

  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetchVia(tunnel_, nginx.httpUrl("/a.txt")).body, "a\n");
  // Well past the two-second limit, so the server has closed the connection before the next
  // request is made.
  std::this_thread::sleep_for(milliseconds(3500));  // the idle connection times out
  auto closing = std::make_shared<HTTPRequest>(nginx.httpUrl("/a.txt"), 0);
  ASSERT_TRUE(closing->setHeader("Connection", "close"));
  EXPECT_EQ(fetchVia(tunnel_, closing).body, "a\n");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fetchVia(tunnel_, nginx.httpUrl("/a.txt")).body, "a\n");

  std::vector<NginxAccessEntry> log = entries(nginx, 6);
  ASSERT_EQ(log.size(), 6u);
  std::vector<int> perConnection;
  for (const NginxAccessEntry& e : log) perConnection.push_back(e.connectionRequests);
  // Requests 1 and 2 use up the first connection's allowance, and request 3 opens a second, which
  // then idles out. The closing request has the third to itself, and the last two share the
  // fourth.
  EXPECT_EQ(perConnection, (std::vector<int>{1, 2, 1, 1, 1, 2}));
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_NE(log[1].connection, log[2].connection);
  EXPECT_NE(log[2].connection, log[3].connection);
  EXPECT_NE(log[3].connection, log[4].connection);
  EXPECT_EQ(log[4].connection, log[5].connection);
  // Four connections but one transport: it outlives its connections and opens a new one when
  // needed.
  EXPECT_EQ(tunnel_->transportsMade(), 1);
}

// What the scripted server sees tells whether a connection was reused.
TEST_F(TransportTest, OnlyAnAnswerReadExactlyToItsEndKeepsTheConnection) {
  const struct {
    const char* name;
    ScriptedReply first;
    // Whether the second request is expected on the first one's connection. Surplus bytes rule
    // that out, since they would be taken for the start of the next answer; HTTP/1.0 rules it out
    // because it closes unless keep-alive is agreed.
    bool reused;
  } cases[] = {
      {"exact", reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), true},
      {"chunked", reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"), true},
      {"bytes beyond the length", reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"), false},
      {"bytes beyond the last chunk",
       reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nEXTRA"), false},
      {"server says close", reply("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"), false},
      {"http/1.0", reply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"), false},
      {"404 read to its end", reply("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnone"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.first, reply("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond")});
    ASSERT_TRUE(server.start());
    // A tunnel of its own for each case, since tunnel_ would bring along the transport used with
    // the previous server.
    auto tunnel = std::make_shared<PoolTunnel>();
    FetchResult first = fetchVia(tunnel, server.url("/1"));
    // The 404 case has a different body, \"none\", which is not compared; for that case only the
    // second request and the connection count matter.
    if (std::string(c.name).find("404") == std::string::npos) {
      EXPECT_EQ(first.body, "ok");
    }
    FetchResult second = fetchVia(tunnel, server.url("/2"));
    EXPECT_FALSE(second.error) << second.errorText;
    EXPECT_EQ(second.body, "second");
    EXPECT_EQ(server.connections(), c.reused ? 1 : 2);
    EXPECT_EQ(tunnel->transportsMade(), 1);
  }
}

// A byte that comes while the kept connection waits for its next request
// belongs to no answer: the connection is dropped, the next request opens
// another.
TEST_F(TransportTest, BytesWithNoSessionDropTheConnection) {
  ScriptedReply late;
  // This part is a complete answer, so the fetch ends and the connection is kept. The stray byte
  // follows 300 ms later.
  late.prefix = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  late.bytes = "X";
  late.pause = milliseconds(300);
  ScriptedServer server({late, reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext")});
  ASSERT_TRUE(server.start());
  EXPECT_EQ(fetchVia(tunnel_, server.url("/1")).body, "ok");
  // The second request must wait for this close. Sent sooner, it could go out on the old
  // connection before the stray byte arrives.
  EXPECT_TRUE(eventually([&] { return server.closedByClient() == 1; }));
  EXPECT_EQ(fetchVia(tunnel_, server.url("/2")).body, "next");
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(tunnel_->transportsMade(), 1);
}

// A streaming reader that stops early, and a 404 whose body is cut short
// by the end of its reader: the connection is not handed on.
TEST_F(TransportTest, CancelledAnswerCostsItsConnection) {
  ScriptedReply slow;
  // Four body bytes here and 96 after the pause make up the declared 100, so the reader cancels
  // while most of the answer is still to come.
  slow.prefix = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123";
  slow.bytes = std::string(96, 'x');
  slow.pause = milliseconds(500);
  ScriptedServer server({slow, reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  ASSERT_TRUE(server.start());

  std::atomic<int> calls{0};
  auto client = std::make_shared<HTTPClient>(
      [&calls](std::shared_ptr<HTTPClient> c) {
        ++calls;
        c->cancel();  // from inside the first call
      },
      true);
  client->sendViaTunnel(std::make_shared<HTTPRequest>(server.url("/slow"), 0), tunnel_);
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return server.closedByClient() == 1; }));
  FetchResult next = fetchVia(tunnel_, server.url("/next"));
  EXPECT_EQ(next.body, "ok");
  EXPECT_EQ(server.connections(), 2);
  // After cancel() the client must not be called again, neither for the rest of the body nor for
  // its end.
  EXPECT_EQ(calls.load(), 1);
}

// The server closes a kept connection just as the next request goes out:
// the request is sent once more on a new connection.
TEST_F(TransportTest, KeptConnectionClosedByTheServerIsReplaced) {
  ScriptedServer server({reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), reply("", After::kClose),
                         reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain")});
  ASSERT_TRUE(server.start());
  EXPECT_EQ(fetchVia(tunnel_, server.url("/1")).body, "ok");
  FetchResult second = fetchVia(tunnel_, server.url("/2"));
  EXPECT_FALSE(second.error) << second.errorText;
  EXPECT_EQ(second.body, "again");
  // The first request, the second one that met the close, and its repeat. The repeat is the only
  // one on the second connection.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 2);

  // Not for a POST: it might have been acted on.
  ScriptedServer posts({reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), reply("", After::kClose)});
  ASSERT_TRUE(posts.start());
  auto tunnel = std::make_shared<PoolTunnel>();
  EXPECT_EQ(fetchVia(tunnel, posts.url("/1")).body, "ok");
  auto post = std::make_shared<HTTPRequest>(posts.url("/2"), 0);
  post->setBody("data");
  FetchResult failed = fetchVia(tunnel, post);
  EXPECT_EQ(failed.errorText, "End of file");
  // The POST reached the server once and was not repeated; its caller gets the end of the
  // connection as an error instead.
  EXPECT_EQ(posts.requests().size(), 2u);
}

TEST_F(TransportTest, BasicAuthenticationWithNginx) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  nginx.writeFile("private/p.txt", "secret\n");
  const struct {
    // Expected error; empty means the login must succeed. The name with a colon must fail because
    // Basic joins name and password with a colon, and the server splits at the first one.
    std::string user, password, errorText;
  } cases[] = {
      {NginxServer::kUser, NginxServer::kPassword, ""},
      {NginxServer::kUser, "wrong", "401"},
      {"a:b", "x", "username contains illegal chars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    auto request = std::make_shared<HTTPRequest>(nginx.httpUrl("/private/p.txt"), 0);
    request->setUser(c.user);
    request->setPassword(c.password);
    Fetch fetch;
    fetch.send(request);
    ASSERT_TRUE(fetch.wait());
    FetchResult r = fetch.result();
    EXPECT_EQ(r.errorText, c.errorText);
    if (c.errorText.empty()) {
      EXPECT_EQ(r.body, "secret\n");
      // rfind with position 0 matches only at the start, so this checks that the header begins
      // with the scheme name.
      EXPECT_EQ(request->getHeader("authorization").rfind("Basic ", 0), 0u);
    }
  }
}

// Apache's Digest realm has a blank; the second request on the pooled
// connection answers the same challenge at once with the next nonce count.
TEST_F(TransportTest, DigestAuthenticationWithApache) {
  testsupport::ApacheServer apache;
  ASSERT_TRUE(apache.start()) << apache.log();
  apache.writeFile("private/d.txt", "digest protected\n");

  std::vector<std::string> authorizations;
  for (int i = 0; i < 2; ++i) {
    // A new request each time, so the nonce count of 2 cannot come from anything kept in the
    // request object.
    auto request = std::make_shared<HTTPRequest>(apache.url("/private/d.txt"), 0);
    request->setUser(testsupport::ApacheServer::kUser);
    request->setPassword(testsupport::ApacheServer::kPassword);
    FetchResult r = fetchVia(tunnel_, request);
    EXPECT_FALSE(r.error) << r.errorText;
    EXPECT_EQ(r.body, "digest protected\n");
    authorizations.push_back(request->getHeader("authorization"));
  }
  EXPECT_NE(authorizations[0].find("realm=\"Private Area\""), std::string::npos) << authorizations[0];
  EXPECT_NE(authorizations[0].find("nc=00000001"), std::string::npos) << authorizations[0];
  // The count goes up only while the same nonce is in use. Waiting for a fresh challenge would
  // have started again at 1.
  EXPECT_NE(authorizations[1].find("nc=00000002"), std::string::npos) << authorizations[1];
  // The comma directly after the value shows that it is sent without quotes.
  EXPECT_NE(authorizations[0].find("qop=auth,"), std::string::npos);
  EXPECT_EQ(tunnel_->transportsMade(), 1);

  auto wrong = std::make_shared<HTTPRequest>(apache.url("/private/d.txt"), 0);
  wrong->setUser(testsupport::ApacheServer::kUser);
  wrong->setPassword("not it");
  Fetch fetch;
  fetch.send(wrong);
  ASSERT_TRUE(fetch.wait());
  EXPECT_EQ(fetch.result().errorText, "401");
}

TEST_F(TransportTest, ChallengeWithoutSchemeIsHandedOnAtOnce) {
  ScriptedServer server({reply("HTTP/1.1 401 Unauthorized\r\nContent-Length: 3\r\n\r\nno!")});
  ASSERT_TRUE(server.start());
  auto request = std::make_shared<HTTPRequest>(server.url("/p"), 0);
  request->setUser("u");
  request->setPassword("p");
  Fetch fetch;
  fetch.send(request);
  ASSERT_TRUE(fetch.wait());
  EXPECT_EQ(fetch.result().errorText, "401");
  // The 401 names no scheme, so there is nothing to answer it with: the credentials must not lead
  // to a second attempt.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Bytes written to a transport before its connection is up join the
// request's body (a GET becomes a POST); once the request is out they go
// straight onto the connection behind it.
TEST_F(TransportTest, WriteBeforeAndAfterTheConnection) {
  // The first request gets no answer; the bytes written later do.
  ScriptedServer server({reply(""), reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  ASSERT_TRUE(server.start());
  // Created by its registered name and not through a tunnel, so that the test holds the transport
  // itself and can write to it.
  auto transport = papa::factory<HTTPTransport, std::string, 0>::instance().Create("HTTPTransportDirect");
  Fetch fetch;
  auto request = std::make_shared<HTTPRequest>(server.url("/w"), 0);
  auto session = std::make_shared<HTTPSession>(request, fetch.client(), std::weak_ptr<Tunnel>());
  // The session must be set before the write, because the early bytes are added to the body of
  // that session's request.
  transport->setSession(session);
  const std::string early = "early";
  transport->write(reinterpret_cast<const unsigned char*>(early.data()), static_cast<int>(early.size()));
  EXPECT_EQ(onLoop([&] { return request->getBody(); }), "early");
  EXPECT_EQ(onLoop([&] { return request->getMethod(); }), "POST");
  transport->send(session);
  // Until the request is out, written bytes would still join its body, so the later write has to
  // wait for the server to have it.
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  // A whole request in itself, so the scripted server counts it as its second and sends the reply
  // that finally completes the fetch.
  const std::string late = "GET /late HTTP/1.1\r\nHost: x\r\n\r\n";
  transport->write(reinterpret_cast<const unsigned char*>(late.data()), static_cast<int>(late.size()));
  ASSERT_TRUE(fetch.wait());
  EXPECT_EQ(fetch.result().body, "ok");
  std::vector<std::string> received = server.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].rfind("POST /w HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(received[0].substr(received[0].size() - 5), "early");
  EXPECT_EQ(received[1], late);
  // The late bytes went to the connection only; the request's body is still what it was when sent.
  EXPECT_EQ(onLoop([&] { return request->getBody(); }), "early");
}

}  // namespace
}  // namespace http_transport_direct_test
