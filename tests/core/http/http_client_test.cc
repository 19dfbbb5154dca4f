/*
 * Runs whole HTTP exchanges against live servers and checks what the completion callable saw. Most
 * tests build a ScriptedReply byte by byte and hand it to a ScriptedServer; later ones fetch from
 * nginx or Apache and compare digests or bodies. A Fetch owns the client: send starts the
 * exchange, the callable records each call on the loop thread, and wait must return true before
 * result holds the final state. The suites share the loop environment of LoopTest, which two tests
 * tear down on purpose to see what happens to exchanges still under way.
 */
#include "core/http/HTTPClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_fetch.h"
#include "core/http/HTTPResponse.h"
#include "core/registry/exception.h"
#include "support/apache_server.h"
#include "support/file_digest.h"
#include "support/http_probe.h"
#include "support/loop_fixture.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/pool_tunnel.h"
#include "support/scripted_server.h"

namespace {

using std::chrono::milliseconds;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using After = ScriptedReply::After;

// With the default kClose the server ends the connection after the bytes. That is what completes a
// body without a length and what cuts short one that promised more.
ScriptedReply reply(const std::string& bytes, After after = After::kClose) {
  return testsupport::makeReply(bytes, after);
}

// Malformed answers: the server then waits, so it sees the client leave.
ScriptedReply hold(const std::string& bytes) { return reply(bytes, After::kHold); }

// One byte per write, 1 ms apart, so the client's parser has to keep its state across reads
// instead of finding whole lines in one buffer.
ScriptedReply dripped(const std::string& bytes, After after = After::kClose) {
  ScriptedReply r = reply(bytes, after);
  r.pieceSize = 1;
  r.pause = milliseconds(1);
  return r;
}

// Decodes to "Wiki" plus "pedia", 9 bytes. The chunk extension after the 5 and the trailer line
// after the zero chunk must be consumed without reaching the body.
const char kChunked[] =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\n";

using HTTPClientTest = LoopTest;

// One whole-body exchange, waited for.
FetchResult fetchOnce(const std::string& url) {
  // EXPECT rather than ASSERT, because ASSERT macros only work in functions returning void. After
  // a timeout the caller gets whatever was recorded so far, for instance calls == 0.
  Fetch fetch;
  fetch.send(url);
  EXPECT_TRUE(fetch.wait());
  return fetch.result();
}

// Answers real servers rarely send, each played by the scripted server: the
// body is framed right or the exchange fails with a text, and the loop goes
// on serving the next case.
TEST_F(HTTPClientTest, FramingOfScriptedAnswers) {
  // A single header value of 71,680 bytes; its case expects the client to give up on the header
  // block instead of buffering it.
  const std::string big(70 * 1024, 'h');
  // The errorText column has three readings: empty means success, "x" means any non-empty text
  // will do, and anything else must match exactly. Cases marked "x" use hold, so that the client
  // is the side that closes.
  const struct {
    const char* name;
    ScriptedReply reply;
    std::string errorText;  // empty: success
    std::string body;  // of a success
  } cases[] = {
      {"length", reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), "", "hello"},
      {"length dripped", dripped("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), "", "hello"},
      {"chunked", reply(kChunked), "", "Wikipedia"},
      {"chunked dripped", dripped(kChunked), "", "Wikipedia"},
      {"lf-only lines", dripped("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n4\nWiki\n5\npedia\n0\n\n"), "",
       "Wikipedia"},
      {"no blank after colon", reply("HTTP/1.1 200 OK\r\nContent-Length:2\r\nX-A:b\r\n\r\nok"), "", "ok"},
      {"interim answers",
       reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
       "", "ok"},
      {"until close", dripped("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end"), "", "to the end"},
      {"http/1.0", reply("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", After::kNextRequest), "", "abc"},
      {"empty by length", reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", After::kNextRequest), "", ""},
      {"no content", reply("HTTP/1.1 204 No Content\r\n\r\n", After::kNextRequest), "", ""},
      {"until close 503", reply("HTTP/1.1 503 Busy\r\n\r\nlater"), "503", "later"},
      {"conflicting length", hold("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"), "x", ""},
      {"oversized header block", hold("HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\n\r\n"), "x", ""},
      {"empty content type", hold("HTTP/1.1 200 OK\r\nContent-Type:\r\nContent-Length: 2\r\n\r\nok"), "x", ""},
      {"garbage status", hold("garbage\r\n\r\n"), "x", ""},
      {"short status line", hold("HTTP/1.1\r\n\r\n"), "x", ""},
      {"bad chunk size", hold("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"),
       "x", ""},
      {"truncated chunks", reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n"),
       "End of file", ""},
      {"truncated length", reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), "End of file", ""},
      {"nothing at all", reply(""), "End of file", ""},
  };
  // Each case gets its own server with a one-reply script, so a connection broken by one case
  // cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.reply});
    ASSERT_TRUE(server.start());
    Fetch fetch;
    fetch.send(server.url("/case"));
    ASSERT_TRUE(fetch.wait());
    FetchResult r = fetch.result();
    // In whole-body mode the callable runs once per exchange, whether it succeeds or fails, and
    // interim 1xx answers or dripped bytes must not add calls.
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(r.allOnLoopThread);
    if (c.errorText.empty()) {
      EXPECT_FALSE(r.error) << r.errorText;
      EXPECT_EQ(r.body, c.body);
      EXPECT_TRUE(r.complete);
      EXPECT_TRUE(r.finished);
      // The expected status is read off the scripted bytes: only the "no content" case contains
      // 204, and the other successes all answer 200.
      EXPECT_EQ(r.status, c.reply.bytes.find("204") != std::string::npos ? "204" : "200");
    } else {
      EXPECT_TRUE(r.error);
      // The closing of the connection is checked only for "x" cases. In the cases with an exact
      // text the server closes first, so there is no departure of the client to wait for.
      if (c.errorText != "x") {
        EXPECT_EQ(r.errorText, c.errorText);
      } else {
        EXPECT_FALSE(r.errorText.empty());
        EXPECT_FALSE(r.complete);
        // A broken answer costs its connection.
        EXPECT_TRUE(eventually([&] { return server.closedByClient() == 1; }));
      }
    }
  }
  // The loop still serves.
  ScriptedServer server({reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfine.")});
  ASSERT_TRUE(server.start());
  Fetch fetch;
  fetch.send(server.url("/after"));
  ASSERT_TRUE(fetch.wait());
  EXPECT_EQ(fetch.result().body, "fine.");
}

// The announced length is the peer's word: room for the body follows the
// bytes that really arrive, whatever the answer claims.
TEST_F(HTTPClientTest, WholeBodyRoomFollowsTheBytesThatArrive) {
  // 3 MiB and 5 bytes, 3,145,733 in all, so the size is not a round power of two. The capacity
  // limit of twice that leaves room for a buffer that grows by doubling, while the 10-byte cases
  // may take 1 MiB at most.
  const std::string three(3 * 1024 * 1024 + 5, 'b');
  const struct {
    const char* name;
    std::string answer;
    std::size_t body;         // bytes of the body that arrive
    std::size_t maxCapacity;  // room the client may have made for them
  } cases[] = {
      {"10 bytes announcing 1 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n0123456789",
       10, 1u << 20},
      {"10 bytes announcing 1 TiB", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n0123456789",
       10, 1u << 20},
      {"3 MiB as announced", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(three.size()) +
       "\r\n\r\n" + three, three.size(), 2 * three.size()},
      {"3 MiB until close", "HTTP/1.1 200 OK\r\n\r\n" + three, three.size(), 2 * three.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({reply(c.answer)});
    ASSERT_TRUE(server.start());
    Fetch fetch;
    fetch.send(server.url("/room"));
    ASSERT_TRUE(fetch.wait());
    FetchResult r = fetch.result();
    // Both 3 MiB cases arrive whole. The 10-byte ones fall far short of the length they announce,
    // so the server's close must end them as an error.
    if (c.body == three.size()) {
      EXPECT_FALSE(r.error) << r.errorText;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text, which
      // EXPECT_EQ would do.
      EXPECT_TRUE(r.body == three);
    } else {
      EXPECT_EQ(r.errorText, "End of file");
    }
    // The capacity was taken from the client's own string during the last call; the copy in r.body
    // may have a different one and would prove nothing.
    EXPECT_LE(r.bodyCapacity, c.maxCapacity);
  }
}

// A body of several MiB grows its room more than once (past the size from
// which it takes huge pages) while the bytes land straight from the
// connection's buffer: whatever framing and length the answer claims, the
// bytes arrive whole, in order and cut where the framing says.
TEST_F(HTTPClientTest, LargeWholeBodyKeepsEveryByteInOrder) {
  // A fixed seed gives the same 9,437,187 bytes in every run, so a failure can be repeated. Random
  // content makes lost, doubled or swapped pieces visible, which a repeated byte would hide.
  std::string bytes(9 * 1024 * 1024 + 3, '\0');
  std::mt19937 random(7);
  for (char& b : bytes) b = static_cast<char>(random());
  const std::size_t n = bytes.size();
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes run 1, 4, 13, 40, 121 and so on, each three times the last plus one. They range
  // from a single byte to several MiB, and min cuts the fifteenth and last chunk to the 5,849,968
  // bytes that remain.
  for (std::size_t at = 0, size = 1; at < n; at += size, size = size * 3 + 1) {
    size = std::min(size, n - at);
    std::ostringstream line;
    // Chunk sizes are hexadecimal on the wire: 13 is written as "d" and 40 as "28".
    line << std::hex << size << "\r\n";
    chunked += line.str() + bytes.substr(at, size) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  // Announced and sent lengths are separate so that they can disagree. With n - 1000 announced,
  // the surplus 1000 bytes must stay out of the body; with n + 1, the close comes one byte early
  // and is an error.
  auto withLength = [&](std::size_t announced, std::size_t sent) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" +
           bytes.substr(0, sent);
  };
  const struct {
    const char* name;
    std::string answer;
    // 65537 is one more than 64 KiB, so the server's writes drift against buffers sized in powers
    // of two.
    std::size_t pieceSize;
    std::string errorText;  // empty: success with the first `body` bytes
    std::size_t body;
  } cases[] = {
      {"as announced", withLength(n, n), 0, "", n},
      {"as announced, odd writes", withLength(n, n), 65537, "", n},
      {"longer than announced", withLength(n - 1000, n), 0, "", n - 1000},
      {"shorter than announced", withLength(n + 1, n), 0, "End of file", 0},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n" + bytes, 0, "", n},
      {"chunked", chunked, 0, "", n},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReply r = reply(c.answer);
    r.pieceSize = c.pieceSize;
    ScriptedServer server({r});
    ASSERT_TRUE(server.start());
    const FetchResult result = fetchOnce(server.url("/large"));
    EXPECT_EQ(result.calls, 1);
    if (!c.errorText.empty()) {
      EXPECT_EQ(result.errorText, c.errorText);
      // A failed case has no body to compare, so its 0 in the body column is not checked.
      continue;
    }
    EXPECT_FALSE(result.error) << result.errorText;
    EXPECT_TRUE(result.complete);
    // This has to be fatal: mismatch below walks the whole received body against bytes, and only a
    // size equal to c.body, which is never more than n, keeps it inside both strings.
    ASSERT_EQ(result.body.size(), c.body);
    EXPECT_TRUE(result.body == bytes.substr(0, c.body)) << "first difference at "
        << std::mismatch(result.body.begin(), result.body.end(), bytes.begin()).first - result.body.begin();
  }
}

// The split of a chunked answer between two reads falls on every byte in
// turn: inside the status line, the headers, a size line, the data and each
// CR/LF.
TEST_F(HTTPClientTest, ChunkedAnswerSplitAtEveryPosition) {
  const std::string text = kChunked;
  std::vector<ScriptedReply> script;
  // Starts at 1 and stops before the end so that neither half is empty: 91 bytes give 90 replies.
  // At 16, for example, the split falls between the CR and the LF of the status line.
  for (std::size_t at = 1; at < text.size(); ++at) {
    ScriptedReply r = reply(text.substr(at));
    r.prefix = text.substr(0, at);
    // The gap gives the client time to read the prefix by itself; without it both halves could
    // arrive in one read and the split would not be tested.
    r.pause = milliseconds(3);
    script.push_back(r);
  }
  ScriptedServer server(script);
  ASSERT_TRUE(server.start());
  // Runs through the same positions in the same order as the script, one fetch per reply, so the
  // traced number names the split that was played.
  for (std::size_t at = 1; at < text.size(); ++at) {
    SCOPED_TRACE(at);
    Fetch fetch;
    fetch.send(server.url("/split"));
    ASSERT_TRUE(fetch.wait());
    FetchResult r = fetch.result();
    EXPECT_FALSE(r.error) << r.errorText;
    EXPECT_EQ(r.body, "Wikipedia");
  }
}

// The watchdog measures silence, not total time. A stalled answer must end after 1 s without
// bytes, while one that keeps trickling may last several times as long.
TEST_F(HTTPClientTest, WatchdogEndsAStalledAnswerButNotASlowDrip) {
  // Ten of the 100 announced bytes arrive and then nothing, so the watchdog fires in the middle of
  // the body. The silent reply covers the same wait before any status line.
  ScriptedReply stalled = reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..", After::kHold);
  ScriptedReply silent = reply("", After::kHold);
  // Header block and body, a byte every 0.1 s: about 5 s in all.
  ScriptedReply drip = reply("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'd'));
  drip.pieceSize = 1;
  // Each gap is a tenth of the 1 s timeout used below, so the exchange survives only if arriving
  // bytes restart the timer, those of the header block included.
  drip.pause = milliseconds(100);

  for (const ScriptedReply& r : {stalled, silent}) {
    ScriptedServer server({r});
    ASSERT_TRUE(server.start());
    Fetch fetch;
    fetch.send(server.url("/stall"), 1.0f);
    ASSERT_TRUE(fetch.wait());
    FetchResult result = fetch.result();
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.errorText, "timeout");
    // A timeout leaves the client finished as well as failed, unlike a refused connection, which
    // reports an error with isFinished false.
    EXPECT_TRUE(result.finished);
    EXPECT_TRUE(result.allOnLoopThread);
    EXPECT_TRUE(eventually([&] { return server.closedByClient() == 1; }));  // aborted
  }

  ScriptedServer server({drip});
  ASSERT_TRUE(server.start());
  Fetch fetch;
  fetch.send(server.url("/drip"), 1.0f);
  ASSERT_TRUE(fetch.wait());
  FetchResult result = fetch.result();
  EXPECT_FALSE(result.error) << result.errorText;
  EXPECT_EQ(result.body, std::string(20, 'd'));
}

TEST_F(HTTPClientTest, StreamingDeliversEveryPieceAndMarksTheLast) {
  // The server holds the rest of each body back until the first piece has
  // reached the callable, so the split is the test's, not the scheduler's.
  {
    // Declared before the server because afterPrefix refers to it: locals are destroyed in reverse
    // order, so the server goes first.
    Fetch fetch(true);
    ScriptedReply lengthReply;
    lengthReply.prefix = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123";
    lengthReply.bytes = "456789";
    // Holds back "456789" until the callable has seen "0123". Otherwise both parts could be read
    // together and arrive as one piece of 10.
    lengthReply.afterPrefix = [&fetch] { eventually([&] { return fetch.calls() >= 1; }); };
    ScriptedServer server({lengthReply});
    ASSERT_TRUE(server.start());
    fetch.send(server.url("/stream"));
    ASSERT_TRUE(fetch.wait());
    FetchResult r = fetch.result();
    EXPECT_FALSE(r.error) << r.errorText;
    // With a known length the client can tell that the tenth byte is the last, so the second call
    // brings the 6 remaining bytes and the finished mark together, with no empty call after it.
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(r.pieces, (std::vector<std::size_t>{4, 6}));
    EXPECT_EQ(r.body, "0123456789");
    EXPECT_TRUE(r.viewMatchesBody);
    EXPECT_TRUE(r.finished);
  }
  // Chunked and until-close bodies stream to their end, decoded; the last
  // call carries no bytes.
  const struct {
    std::string head;  // header block and the first piece of the body
    std::string rest;  // dripped once the first piece was delivered
  } bodies[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n",
       "5;ext=1\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\n\r\nWiki", "pedia"},
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.head);
    Fetch fetch(true);
    ScriptedReply r = dripped(b.rest);
    r.prefix = b.head;
    r.afterPrefix = [&fetch] { eventually([&] { return fetch.calls() >= 1; }); };
    ScriptedServer server({r});
    ASSERT_TRUE(server.start());
    fetch.send(server.url("/stream"));
    ASSERT_TRUE(fetch.wait());
    FetchResult result = fetch.result();
    EXPECT_FALSE(result.error) << result.errorText;
    EXPECT_EQ(result.body, "Wikipedia");
    EXPECT_TRUE(result.viewMatchesBody);
    // The end of these bodies shows only after their last data, so one more call follows without
    // bytes. Fetch records no piece for an empty body, hence calls is the number of pieces plus
    // one.
    EXPECT_EQ(result.calls, static_cast<int>(result.pieces.size()) + 1);
    // Fatal because pieces[0] is read next. More than one piece also shows that data was handed
    // over before the body was complete.
    ASSERT_GT(result.pieces.size(), 1u);
    EXPECT_EQ(result.pieces[0], 4u);
    EXPECT_TRUE(result.complete);
  }
}

TEST_F(HTTPClientTest, CancelBeforeTheAnswerNeverCallsBack) {
  for (bool streaming : {false, true}) {
    ScriptedServer server({reply("", After::kHold)});
    ASSERT_TRUE(server.start());
    Fetch fetch(streaming);
    fetch.send(server.url("/never"), 2.0f);
    // Waits until the request has reached the server, so that cancel hits an exchange truly under
    // way and not one still being set up.
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
    fetch.client()->cancel();
    EXPECT_TRUE(fetch.client()->isFinished());
    // The connection goes, and neither the answer nor the watchdog (2 s)
    // reaches the dropped callable.
    EXPECT_TRUE(eventually([&] { return server.closedByClient() == 1; }));
    // Sleeps past the 2 s watchdog, since a timer left running after cancel would only show up as
    // a call by then.
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_EQ(fetch.calls(), 0);
  }
}

// An exchange still under way when the runtime object goes can be
// cancelled without trouble, and its transport lets the session go.
TEST_F(HTTPClientTest, CancelAfterTheRuntimeIsGone) {
  ScriptedServer server({reply("", After::kHold)});
  ASSERT_TRUE(server.start());
  Fetch fetch;
  fetch.send(server.url("/late"), 30.0f);
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  // A weak reference lets the test count owners without becoming one.
  std::weak_ptr<HTTPClient> client = fetch.client();
  // The runtime goes while the exchange is still open; its 30 s watchdog is far too long to have
  // ended it before.
  env_.reset();
  GlobalEnv::destroy();
  EXPECT_NO_THROW(fetch.client()->cancel());
  EXPECT_TRUE(fetch.client()->isFinished());
  EXPECT_EQ(fetch.calls(), 0);
  // The remaining owner is the Fetch. The pointers returned by client() above were temporaries
  // that died with their statements, so a higher count would mean that the transport or session
  // still holds the client.
  EXPECT_EQ(client.use_count(), 1);  // only the test holds it now
}

// Nobody holds an exchange left under way when the runtime object goes, in
// whole-body and streaming mode: ending the loop cancels it, so its client,
// transport and session do not keep each other alive (a leak at exit).
TEST_F(HTTPClientTest, AnExchangeLeftUnderWayIsReleasedWhenTheRuntimeGoes) {
  ScriptedServer server({reply("", After::kHold), reply("", After::kHold)});
  ASSERT_TRUE(server.start());
  // Indexed by the streaming flag: 0 is the whole-body client, 1 the streaming one.
  std::weak_ptr<HTTPClient> clients[2];
  for (bool streaming : {false, true}) {
    // The local pointer dies at the end of each pass and the callable captures nothing, so from
    // then on only the exchange itself keeps the client alive.
    auto client = std::make_shared<HTTPClient>([](std::shared_ptr<HTTPClient>) {}, streaming);
    client->send(std::make_shared<HTTPRequest>(server.url("/held"), 0), 30.0f);
    clients[streaming] = client;
  }
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 2; }));
  // Without this check the test could pass for the wrong reason, with clients already released
  // before the runtime went.
  ASSERT_FALSE(clients[0].expired());
  ASSERT_FALSE(clients[1].expired());
  env_.reset();
  GlobalEnv::destroy();
  EXPECT_TRUE(clients[0].expired());
  EXPECT_TRUE(clients[1].expired());
}

TEST_F(HTTPClientTest, ConnectionFailuresAreReported) {
  // A port picked as free has no listener, so the connection is refused at once instead of running
  // into the timeout.
  const int closedPort = testsupport::pickFreePort(SOCK_STREAM);
  Fetch refused;
  refused.send("http://127.0.0.1:" + std::to_string(closedPort) + "/");
  ASSERT_TRUE(refused.wait());
  FetchResult r = refused.result();
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.errorText, "ERROR from bufferevent");
  // The exchange failed before any answer began, so the client reports an error but does not count
  // as finished.
  EXPECT_FALSE(r.finished);
  EXPECT_TRUE(r.allOnLoopThread);

  Fetch unknown;
  // The .invalid domain is reserved and never resolves, so the outcome does not depend on the
  // network the test runs in.
  unknown.send("http://no-such-host.invalid/");
  ASSERT_TRUE(unknown.wait());
  EXPECT_EQ(unknown.result().errorText, "cannot resolve hostname no-such-host.invalid");
  EXPECT_TRUE(unknown.result().allOnLoopThread);

  Fetch ftp;
  // An unsupported scheme is reported by an exception in the calling thread, not through the
  // callable, so there is nothing to wait for. The client must still end up finished.
  EXPECT_THROW(ftp.send("ftp://127.0.0.1/"), papa::unregistered_creator);
  EXPECT_TRUE(ftp.client()->isFinished());
}

TEST_F(HTTPClientTest, TunnelWithoutSessionFailsTheExchange) {
  auto tunnel = std::make_shared<testsupport::PoolTunnel>();
  // The tunnel gives out no session, and the failure has to come back through the callable on the
  // loop thread like that of any other exchange.
  tunnel->setRefuse(true);
  Fetch fetch;
  fetch.via(tunnel, std::make_shared<HTTPRequest>("http://127.0.0.1:1/", 0));
  ASSERT_TRUE(fetch.wait());
  FetchResult r = fetch.result();
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(r.errorText.empty());
  EXPECT_TRUE(r.allOnLoopThread);
}

// googletest builds a new fixture for each test, so every test has its own nginx and scratch
// directory. The loop is set up first, and a failed start in SetUp keeps the test body from
// running.
class NginxClientTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    ASSERT_TRUE(nginx_.start()) << nginx_.log();
  }
  testsupport::NginxServer nginx_;
  testsupport::TempDir scratch_;
};

// curl serves as the reference: each URL is fetched by both sides and the digests are compared,
// over plain, TLS, length-framed and chunked answers.
TEST_F(NginxClientTest, BodiesMatchWhatCurlFetches) {
  nginx_.writeGeneratedFile("small.bin", 1000);
  nginx_.writeGeneratedFile("mid.bin", 3 * 1024 * 1024 + 17);
  const struct {
    std::string url;
    bool gzip;
  } cases[] = {
      {nginx_.httpUrl("/small.bin"), false},
      {nginx_.httpUrl("/mid.bin"), false},
      {nginx_.httpUrl("/gzip/mid.bin"), true},   // chunked
      {nginx_.httpsUrl("/mid.bin"), false},
      {nginx_.httpsUrl("/gzip/small.bin"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string file = scratch_.path() + "/curl.body";
    // -k makes curl accept the test server's certificate without verifying it.
    std::vector<std::string> args = {"-k", "-o", file, c.url};
    // Only the header is set, not curl's own decompression, so curl stores the gzip bytes as sent.
    // Equal digests therefore mean that the client hands on the compressed body unchanged.
    if (c.gzip) args.insert(args.begin(), {"-H", "Accept-Encoding: gzip"});
    std::string out;
    ASSERT_EQ(testsupport::runCurl(scratch_, args, &out), 0) << out;
    auto request = std::make_shared<HTTPRequest>(c.url, 0);
    if (c.gzip) {
      ASSERT_TRUE(request->setHeader("Accept-Encoding", "gzip"));
    }
    // Keeps no copy of the body in the result, as the digest is enough to compare.
    Fetch fetch(false, false);
    fetch.send(request);
    ASSERT_TRUE(fetch.wait());
    FetchResult r = fetch.result();
    EXPECT_FALSE(r.error) << r.errorText;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.md5, testsupport::md5OfFile(file));
    if (c.gzip) {
      // Confirms that the gzip cases really went through chunked framing; with a Content-Length
      // they would only repeat the plain ones.
      EXPECT_EQ(fetch.client()->getResponse()->getHeader("transfer-encoding"), "chunked");
    }
  }
}

TEST_F(NginxClientTest, StreamingFiftyMebibytesMatchesCurl) {
  const std::string digest = nginx_.writeGeneratedFile("big.bin", 50ull * 1024 * 1024);
  const std::string file = scratch_.path() + "/big.curl";
  std::string out;
  ASSERT_EQ(testsupport::runCurl(scratch_, {"-o", file, nginx_.httpUrl("/big.bin")}, &out), 0) << out;
  // Checks curl's copy against the generated file first, so that a digest mismatch further down
  // can only come from the client's side.
  ASSERT_EQ(testsupport::md5OfFile(file), digest);

  Fetch fetch(true, false);
  fetch.send(nginx_.httpUrl("/big.bin"));
  ASSERT_TRUE(fetch.wait(std::chrono::seconds(240)));
  FetchResult r = fetch.result();
  EXPECT_FALSE(r.error) << r.errorText;
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.bytes, 50ull * 1024 * 1024);
  EXPECT_EQ(r.md5, digest);  // of the pieces as getBodyView gave them
  EXPECT_TRUE(r.viewMatchesBody);
  EXPECT_GT(r.calls, 1);
}

// An error status does not always mean an unfinished exchange: 500 and 401 report an error and
// finished, while 404 has its own text and leaves finished false. HEAD must succeed with an empty
// body although a GET of the same path returns 6 bytes.
TEST_F(NginxClientTest, StatusOutcomes) {
  nginx_.writeFile("hello.txt", "hello\n");
  const struct {
    std::string path;
    std::string method;
    bool error;
    std::string errorText;
    bool finished;
    std::string body;
  } cases[] = {
      {"/hello.txt", "GET", false, "", true, "hello\n"},
      {"/hello.txt", "HEAD", false, "", true, ""},
      {"/missing", "GET", true, "404 NOT FOUND", false, ""},
      {"/error500", "GET", true, "500", true, testsupport::NginxServer::kServerErrorBody},
      {"/private/x", "GET", true, "401", true, ""},  // no credentials: handed on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.method);
    auto request = std::make_shared<HTTPRequest>(nginx_.httpUrl(c.path), 0);
    ASSERT_TRUE(request->setMethod(c.method));
    Fetch fetch;
    fetch.send(request);
    ASSERT_TRUE(fetch.wait());
    FetchResult r = fetch.result();
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.errorText, c.errorText);
    EXPECT_EQ(r.finished, c.finished);
    // The 401 page is the server's own text, so the empty string in its row is not an expected
    // body.
    if (c.path != "/private/x") {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

// Eight threads send at once; every completion runs on the loop thread.
TEST_F(NginxClientTest, RequestsFromEightThreads) {
  std::vector<std::string> digests;
  for (int i = 0; i < 8; ++i) {
    // Lengths run from 20000 to 26979 bytes, a different one for each file, so an answer delivered
    // to the wrong request changes the digest.
    digests.push_back(nginx_.writeGeneratedFile("f" + std::to_string(i), 20000 + 997 * i));
  }
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        // Shifts the files by thread: thread 7 starts with file 7 and goes on with 0, 1 and so on,
        // so threads at the same step ask for different files.
        const int file = (t + i) % 8;
        // Odd rounds stream and even ones collect the whole body, so both modes run side by side
        // on the one loop.
        Fetch fetch(i % 2 == 1, false);
        fetch.send(nginx_.httpUrl("/f" + std::to_string(file)));
        // A fetch that times out is simply not counted; it shows up as a total below 48.
        if (!fetch.wait()) continue;
        FetchResult r = fetch.result();
        if (!r.error && r.md5 == digests[file] && r.allOnLoopThread) ++good;
      }
    });
  }
  // All threads must be done before the count is read and before digests, which they use by
  // reference, goes away.
  for (std::thread& t : threads) t.join();
  // Eight threads with six fetches each.
  EXPECT_EQ(good.load(), 48);
}

class ApacheClientTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    ASSERT_TRUE(apache_.start()) << apache_.log();
  }
  testsupport::ApacheServer apache_;
};

TEST_F(ApacheClientTest, BodyUntilTheEndOfTheConnection) {
  Fetch ok;
  ok.send(apache_.url(testsupport::ApacheServer::kCgiPath));
  ASSERT_TRUE(ok.wait());
  FetchResult r = ok.result();
  EXPECT_FALSE(r.error) << r.errorText;
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.body, apache_.cgiBody());
  // Shows that no length framed the body, so the client had to find its end in another way.
  EXPECT_TRUE(ok.client()->getResponse()->getHeader("content-length").empty());

  Fetch failed;
  // The query makes the script answer with status 500. The error must come with finished set, as
  // the answer was still read to its end.
  failed.send(apache_.url(std::string(testsupport::ApacheServer::kCgiPath) + "?500"));
  ASSERT_TRUE(failed.wait());
  r = failed.result();
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.errorText, "500");
  EXPECT_TRUE(r.finished);
}

}  // namespace
