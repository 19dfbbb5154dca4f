// The REST client against a real HTTP peer on loopback: what goes on the
// wire for each operation, and what reaches the receiver for each kind of
// reply.
#include "nas-app/transfer/REST.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <any>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "nas-app/state/Common.h"
#include "rest_receiver.h"
#include "support/patience.h"
#include "support/peer_process.h"
#include "support/scripted_server.h"

namespace {

using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

using testsupport::kPatienceSeconds;

// The tests drive the REST client, taken from a Common that points at a scripted server on this
// machine, and compare the raw request text the server kept with what a Received record was
// handed. Each test starts its server first, because the port it got goes into the Common. After a
// send the test has to run the main loop until a condition holds, and only then looks at the
// record. This helper builds the scripted answers, taking Content-Length from the body's byte
// count, so a well-formed reply is never cut by mistake.
std::string httpReply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class RestRequestsTest : public ::testing::Test {
 protected:
  // Runs while loop_ still exists, since members are destroyed only after TearDown; the network
  // thread is stopped before the loop goes away.
  void TearDown() override { platform::NetworkThread::stopShared(); }

  // A shared state whose open device is the server's port on disk "D".
  std::shared_ptr<Common> commonFor(const ScriptedServer& server) { return commonFor(server.port()); }
  // Sets the port and disk by hand, so no login or device choice is needed before sending. Taking
  // a bare port also lets a test aim at one where nothing listens.
  std::shared_ptr<Common> commonFor(int port) {
    Common::Environment env;
    // value(): a test whose server did not start stops here.
    env.launch = LaunchSettings::forServiceRoot("http://127.0.0.1:" + std::to_string(port)).value();
    auto common = std::make_shared<Common>(env);
    common->currentPort = static_cast<unsigned>(port);
    common->currentDiskName = "D";
    return common;
  }

  bool waitFor(const std::function<bool()>& done) { return loop_->runUntil(done, kPatienceSeconds); }

  // The request line of the server's request number `index`, once it came.
  std::string requestLine(const ScriptedServer& server, size_t index) {
    // EXPECT and not ASSERT, because ASSERT can only return from void functions. A timeout is
    // recorded here, and the size check below then returns "" so that the index stays in range.
    EXPECT_TRUE(waitFor([&] { return server.requests().size() > index; }));
    // One copy serves both the size check and the lookup, so the two agree even if another request
    // arrives meanwhile.
    auto all = server.requests();
    if (all.size() <= index) return "";
    // Keeps the text before the first line break: "GET /x HTTP/1.1\r\nHost: ..." gives "GET /x
    // HTTP/1.1".
    return all[index].substr(0, all[index].find("\r\n"));
  }

  // Created with the fixture, so the loop exists before a test builds its Common.
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
};

// Runs a table of operations against one server. Each case is sent, waited for and checked before
// the next, so the request order matches the table order.
TEST_F(RestRequestsTest, EachOperationSendsItsUrlWithTheJsonContentType) {
  ScriptedServer server({testsupport::makeReply(httpReply("200 OK", "{\"hc\":200}"))});
  ASSERT_TRUE(server.start());
  auto common = commonFor(server);
  auto& rest = common->rest();
  // The by-URL operations take this whole address, while the request line they produce shows only
  // its path, /D/up/.part.
  const std::string file = "http://localhost:" + std::to_string(server.port()) + "/D/up/.part";
  struct Case {
    const char* name;
    std::function<void(const REST::Target&, REST::Callback)> send;
    std::string line;
  };
  // The cases pin down who escapes. removeEntry passes "a%20b" on as given, while move and
  // createNewFolder take plain names and turn "b c.txt" into "b%20c.txt". A doubled leading slash
  // in a rename target becomes one: "//x2" is sent as "/x2". Rename and move ask for replace=0,
  // the final rename of an uploaded part for replace=1.
  const Case cases[] = {
      {"remove folder",
       [&](const REST::Target& t, REST::Callback cb) { rest.removeEntry("", "a%20b", true, t, cb); },
       "GET /D/a%20b?action=rmdir&recursive=1 HTTP/1.1"},
      {"remove file", [&](const REST::Target& t, REST::Callback cb) { rest.removeEntry("/P", "x.txt", false, t, cb); },
       "GET /D/P/x.txt?action=unlink HTTP/1.1"},
      {"rename", [&](const REST::Target& t, REST::Callback cb) { rest.rename("", "x.txt", "/y.txt", t, cb); },
       "GET /D/x.txt?action=rename&to=/y.txt&replace=0 HTTP/1.1"},
      {"rename from the root", [&](const REST::Target& t, REST::Callback cb) { rest.rename("", "x", "//x2", t, cb); },
       "GET /D/x?action=rename&to=/x2&replace=0 HTTP/1.1"},
      {"move", [&](const REST::Target& t, REST::Callback cb) { rest.move("/A", "b c.txt", "/B", t, cb); },
       "GET /D/A/b%20c.txt?action=rename&to=/B/b%20c.txt&replace=0 HTTP/1.1"},
      {"mkdir", [&](const REST::Target& t, REST::Callback cb) { rest.createNewFolder("/A", "new dir", t, cb); },
       "GET /D/A/new%20dir?action=mkdir HTTP/1.1"},
      {"unlink by URL", [&](const REST::Target& t, REST::Callback cb) { rest.removeFileWithUrl(file, t, cb); },
       "GET /D/up/.part?action=unlink HTTP/1.1"},
      {"final rename",
       [&](const REST::Target& t, REST::Callback cb) { rest.renameFileWithUrl(file, "//up/f é", t, cb); },
       // The target comes escaped from the caller; "é" cannot stand in a URL.
       ""},
      {"final rename, escaped",
       [&](const REST::Target& t, REST::Callback cb) { rest.renameFileWithUrl(file, "/up/f%20x", t, cb); },
       "GET /D/up/.part?action=rename&to=/up/f%20x&replace=1 HTTP/1.1"},
  };
  // Counts requests on the wire, not cases. The unescaped final rename sends none, so the escaped
  // one after it, the ninth case, is request number 7 counted from 0.
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = std::make_shared<Received>();
    c.send(got, recordInto(got));
    ASSERT_TRUE(waitFor([&] { return got->calls > 0; }));
    // An empty line marks a case that must send nothing: the callback still comes, but without a
    // reply. Since `sent` stays put, a request sent by mistake would turn up as the next case's
    // line and fail there.
    if (c.line.empty()) {
      EXPECT_FALSE(got->result);
      continue;
    }
    EXPECT_EQ(requestLine(server, sent), c.line);
    // The line breaks on both sides make this match the whole header line, so a longer value such
    // as one with a charset would fail. The search is case-sensitive.
    EXPECT_NE(server.requests()[sent].find("\r\ncontent-type: application/json\r\n"), std::string::npos)
        << server.requests()[sent];
    ++sent;
    ASSERT_TRUE(got->result);
    EXPECT_EQ(got->result->getInt("hc"), std::optional<int64_t>(200));
    // Gives a second callback already queued the chance to run before the count is checked;
    // otherwise a double delivery could go unseen.
    loop_->runPending();
    EXPECT_EQ(got->calls, 1);
  }
}

// Goes through Common's own folder calls instead of REST, checking both the request and what the
// rest of the application is told afterwards.
TEST_F(RestRequestsTest, FolderOperationsOfTheSharedStateReachTheDisk) {
  ScriptedServer server({testsupport::makeReply(httpReply("200 OK", "{\"hc\":200}"))});
  ASSERT_TRUE(server.start());
  auto common = commonFor(server);
  std::vector<platform::UserInfo> changes;
  auto center = platform::NotificationCenter::shared();
  // The observer writes into the local `changes`, so it is removed by its token at the end of the
  // test, before that vector is gone.
  auto token = center->observeUnowned(kFileListChanged, nullptr,
                                      [&](const platform::Notification& n) { changes.push_back(n.userInfo); });
  common->renameFileForPath("/A", "old", "new name");
  EXPECT_EQ(requestLine(server, 0), "GET /D/A/old?action=rename&to=/A/new%20name&replace=0 HTTP/1.1");
  // Waiting for the first notification before the next operation keeps changes[0] and changes[1]
  // tied to their operations.
  ASSERT_TRUE(waitFor([&] { return changes.size() == 1; }));
  // The notification carries the folder whose contents changed, not the renamed entry. For the top
  // folder that is the empty string, as below.
  EXPECT_EQ(changes[0], (platform::UserInfo{{"path", "/A"}}));
  common->createNewDirectoryForPath("", "Holidays 2013");
  EXPECT_EQ(requestLine(server, 1), "GET /D/Holidays%202013?action=mkdir HTTP/1.1");
  ASSERT_TRUE(waitFor([&] { return changes.size() == 2; }));
  EXPECT_EQ(changes[1], (platform::UserInfo{{"path", ""}}));

  std::vector<std::string> listed;
  common->directoryListReceiver = [&](const REST::Reply& reply, const std::string& path) {
    listed.push_back(path + (reply ? " reply" : " none"));
  };
  // The root list is asked at "/" with no disk name, whereas a folder's list gets the current disk
  // in front: "/My%20Photos" becomes /D/My%20Photos. The path is already escaped and must not be
  // escaped again.
  common->getRootDirectoryList();
  EXPECT_EQ(requestLine(server, 2), "GET / HTTP/1.1");
  common->getDirectoryList("/My%20Photos");
  EXPECT_EQ(requestLine(server, 3), "GET /D/My%20Photos HTTP/1.1");
  ASSERT_TRUE(waitFor([&] { return listed.size() == 2; }));
  EXPECT_EQ(listed.size(), 2u);
  center->remove(token);
}

TEST_F(RestRequestsTest, EveryKindOfReplyReachesTheReceiverOnceWithItsParameter) {
  // An array opened 100000 times and never closed. The parser has to give up on it; one that
  // recursed for each bracket could run out of stack.
  const std::string deep(100000, '[');
  struct Case {
    const char* name;
    ScriptedReply reply;
    // Whether the receiver gets a value. The body decides this and not the status, so a 404 with
    // JSON counts as parsed and a 200 with HTML does not.
    bool parsed;
  };
  // The "cut" case announces 50 bytes, sends the 6 of {"hc": and closes, so the transfer ends
  // incomplete.
  const Case cases[] = {
      {"json", testsupport::makeReply(httpReply("200 OK", "{\"entries\":[]}")), true},
      {"404 with json", testsupport::makeReply(httpReply("404 Not Found", "{\"hc\":404}")), true},
      {"latin 1", testsupport::makeReply(httpReply("200 OK", "{\"n\":\"caf\xe9\"}")), true},
      {"not json", testsupport::makeReply(httpReply("200 OK", "<html>no</html>")), false},
      {"no body", testsupport::makeReply(httpReply("200 OK", "")), false},
      {"hostile nesting", testsupport::makeReply(httpReply("200 OK", deep)), false},
      {"cut", testsupport::makeReply("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"hc\":",
                                     ScriptedReply::After::kClose),
       false},
      {"closed without answer", testsupport::makeReply("", ScriptedReply::After::kClose), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.reply});
    ASSERT_TRUE(server.start());
    auto common = commonFor(server);
    auto got = std::make_shared<Received>();
    // The parameter is wrapped as a std::string because any_cast needs the exact type; passing the
    // const char* itself would make the cast below throw.
    common->rest().send(server.url("/x"), "GET", std::nullopt, got, recordInto(got), std::string(c.name));
    ASSERT_TRUE(waitFor([&] { return got->calls > 0; }));
    loop_->runPending();
    EXPECT_EQ(got->calls, 1);
    EXPECT_EQ(got->result.has_value(), c.parsed);
    // Checked for failed replies too: the parameter must come back whether or not there is a
    // value.
    ASSERT_TRUE(got->param.has_value());
    EXPECT_EQ(std::any_cast<std::string>(got->param), c.name);
  }
}

// The byte E9 is "é" in Latin 1 and is not valid UTF-8 in this place. The reply must come out as
// C3 A9, the UTF-8 form, so the text is converted and not just tolerated.
TEST_F(RestRequestsTest, Latin1ReplyIsReadAsText) {
  ScriptedServer server({testsupport::makeReply(httpReply("200 OK", "{\"n\":\"caf\xe9\"}"))});
  ASSERT_TRUE(server.start());
  auto common = commonFor(server);
  auto got = std::make_shared<Received>();
  common->rest().send(server.url("/"), "GET", std::nullopt, got, recordInto(got));
  ASSERT_TRUE(waitFor([&] { return got->calls > 0; }));
  ASSERT_TRUE(got->result);
  EXPECT_EQ(got->result->getString("n"), std::optional<std::string>("caf\xc3\xa9"));
}

TEST_F(RestRequestsTest, NoServerAndNoUrlGiveNoReply) {
  const int closedPort = testsupport::pickFreePort(SOCK_STREAM);
  auto common = commonFor(closedPort);
  // Two failures, a refused connection and a text that is no URL, must end alike: one empty reply
  // with its parameter. The second entry is spelled std::string because a braced list needs one
  // common type.
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(closedPort) + "/", std::string("not a url")}) {
    SCOPED_TRACE(url);
    auto got = std::make_shared<Received>();
    common->rest().send(url, "GET", std::nullopt, got, recordInto(got), 7);
    ASSERT_TRUE(waitFor([&] { return got->calls > 0; }));
    EXPECT_FALSE(got->result);
    EXPECT_EQ(std::any_cast<int>(got->param), 7);
  }
}

// The same object is given to all three methods, so only the method can explain why GET goes out
// without it.
TEST_F(RestRequestsTest, BodyOnlyForPostAndPut) {
  ScriptedServer server({testsupport::makeReply(httpReply("200 OK", "{}"))});
  ASSERT_TRUE(server.start());
  auto common = commonFor(server);
  auto object = platform::Value::object();
  object.set("a", 1);
  size_t index = 0;
  for (const char* method : {"POST", "PUT", "GET"}) {
    SCOPED_TRACE(method);
    auto got = std::make_shared<Received>();
    common->rest().send(server.url("/b"), method, object, got, recordInto(got));
    ASSERT_TRUE(waitFor([&] { return got->calls > 0; }));
    EXPECT_EQ(requestLine(server, index), std::string(method) + " /b HTTP/1.1");
    const std::string request = server.requests()[index++];
    // The body would be the last 7 characters of the raw request, the length of {"a":1}. The size
    // test comes first so that the subtraction cannot wrap below zero.
    const bool hasBody = request.size() >= 7 && request.compare(request.size() - 7, 7, "{\"a\":1}") == 0;
    EXPECT_EQ(hasBody, std::string(method) != "GET") << request;
  }
}

TEST_F(RestRequestsTest, AReceiverGoneBeforeTheReplyGetsNothing) {
  ScriptedServer server({testsupport::makeReply(httpReply("200 OK", "{\"hc\":200}"))});
  ASSERT_TRUE(server.start());
  auto common = commonFor(server);
  auto got = std::make_shared<Received>();
  // The callback holds a copy of this pointer, so `watch` expires only when the client has let go
  // of the callback. That gives the test something to wait for when no call is expected.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  {
    // The receiver dies at the end of the block, and the loop is not run before that, so it is
    // already gone when the reply is handled.
    auto target = std::make_shared<int>(1);
    common->rest().send(server.url("/gone"), "GET", std::nullopt, target,
                        [got, sentinel](const REST::Reply&, const std::any&) { ++got->calls; });
  }
  // Drops the test's own reference; with it still held, `watch` could never expire.
  sentinel.reset();
  // The request went out and its context was let go: the reply was handled.
  EXPECT_EQ(requestLine(server, 0), "GET /gone HTTP/1.1");
  ASSERT_TRUE(waitFor([&] { return watch.expired(); }));
  loop_->runPending();
  EXPECT_EQ(got->calls, 0);
}

TEST_F(RestRequestsTest, VersionCheckAsksTheServiceFilesWithTheTime) {
  const std::string body = "{\"mobile\":{\"ios\":{\"version\":\"1.10.0\",\"url\":\"http://example.org/u\"}}}";
  ScriptedServer server({testsupport::makeReply(httpReply("200 OK", body))});
  ASSERT_TRUE(server.start());
  auto common = commonFor(server);
  auto owner = std::make_shared<int>(0);
  std::vector<REST::Reply> replies;
  // Uses the number of replies so far as the index of the next request, so each check must have
  // its reply before another starts. The clock is read before the call and after the request
  // arrived, and v must lie between the two.
  auto check = [&] {
    const long long before = std::time(nullptr);
    common->rest().checkAppVersionAndNotify(owner, [&](const REST::Reply& r) { replies.push_back(r); });
    const std::string line = requestLine(server, replies.size());
    const long long after = std::time(nullptr);
    const std::string prefix = "GET /files/StelvaneVersion.json?v=";
    EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    // atoll stops at the space before "HTTP/1.1", so only the digits of v are read.
    const long long v = std::atoll(line.substr(prefix.size()).c_str());
    EXPECT_GE(v, before) << line;
    EXPECT_LE(v, after) << line;
    return v;
  };
  const long long first = check();
  ASSERT_TRUE(waitFor([&] { return replies.size() == 1; }));
  ASSERT_TRUE(replies[0]);
  // A missing "mobile" gives an empty value here, so the lookup of "ios" fails in the assertion
  // below instead of on an empty optional.
  auto ios = replies[0]->get("mobile").value_or(platform::Value()).get("ios");
  ASSERT_TRUE(ios);
  EXPECT_EQ(ios->getString("version"), std::optional<std::string>("1.10.0"));
  // The next second asks with the next value.
  ASSERT_TRUE(waitFor([&] { return std::time(nullptr) > first; }));
  EXPECT_GT(check(), first);
  // The callback writes into the local `replies`, so the second answer is awaited before the test
  // returns.
  ASSERT_TRUE(waitFor([&] { return replies.size() == 2; }));
}

}  // namespace
