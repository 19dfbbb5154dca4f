// The stream of mirror messages: published messages reach every page in
// order; a page coming back with the number it applied gets what it missed,
// or, when the server cannot continue from there, a snapshot is asked for.
#include <string>
#include <vector>

#include "platform/renderer/server_fixture.h"

namespace platform::renderer {
namespace {

// The ids of the events a stream received so far, in order.
std::vector<std::uint64_t> eventIds(const std::string& stream) {
  std::vector<std::uint64_t> ids;
  std::istringstream lines(stream);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 4, "id: ") == 0) ids.push_back(std::stoull(line.substr(4)));
  }
  return ids;
}

class RendererEventsTest : public RendererServerTest {
 protected:
  // A page's stream: curl reading /events unbuffered into its log.
  struct Page {
    testsupport::PeerProcess curl;
    std::string log() const { return curl.log(); }
  };

  std::unique_ptr<Page> openPage(const std::string& query) {
    auto page = std::make_unique<Page>();
    const std::string path = scratch_.path() + "/page" + std::to_string(++pages_) + ".log";
    EXPECT_TRUE(page->curl.start({testsupport::findProgram("curl"), "-sS", "-N", withToken("/events" + query)}, path));
    // The opening comment shows the stream is up.
    EXPECT_TRUE(loop_->runUntil([&] { return page->log().find(":\n\n") != std::string::npos; }, kPatienceSeconds))
        << page->log();
    return page;
  }

  void publishRange(std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t n = first; n <= last; ++n) {
      server_->publish(n, "{\"n\":" + std::to_string(n) + ",\"snapshot\":false}");
    }
  }

  bool waitForIds(const Page& page, std::size_t count) {
    return loop_->runUntil([&] { return eventIds(page.log()).size() >= count; }, kPatienceSeconds);
  }

  int pages_ = 0;
};

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

TEST_F(RendererEventsTest, EveryPageReceivesThePublishedMessagesInOrder) {
  auto first = openPage("");
  auto second = openPage("");
  // Each new page asks for a snapshot.
  EXPECT_TRUE(loop_->runUntil([&] { return snapshots_ == 2; }, kPatienceSeconds));
  publishRange(1, 200);
  ASSERT_TRUE(waitForIds(*first, 200)) << first->log();
  ASSERT_TRUE(waitForIds(*second, 200)) << second->log();
  EXPECT_EQ(eventIds(first->log()), range(1, 200));
  EXPECT_EQ(eventIds(second->log()), range(1, 200));
  EXPECT_NE(first->log().find("data: {\"n\":17,\"snapshot\":false}\n\n"), std::string::npos);
}

TEST_F(RendererEventsTest, APageComingBackGetsWhatItMissedOrASnapshot) {
  std::uint64_t newest = RendererServer::kHistory + 20;
  auto watcher = openPage("");
  EXPECT_TRUE(loop_->runUntil([&] { return snapshots_ == 1; }, kPatienceSeconds));
  publishRange(1, newest);
  ASSERT_TRUE(waitForIds(*watcher, newest));
  const long kept = static_cast<long>(RendererServer::kHistory);
  struct Case {
    const char* name;
    long behind;  // how far the page's last number is behind the newest
    bool snapshot;
  };
  const Case cases[] = {
      {"a few behind", 3, false},
      {"up to date", 0, false},
      {"at the oldest kept", kept - 1, false},
      {"just before the oldest kept", kept, false},
      {"older than what is kept", kept + 1, true},
      {"ahead of the server", -5, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int before = snapshots_;
    const std::uint64_t last = newest - row.behind;
    auto page = openPage("?last=" + std::to_string(last));
    if (row.snapshot) {
      EXPECT_TRUE(loop_->runUntil([&] { return snapshots_ == before + 1; }, kPatienceSeconds));
    }
    // The next message shows that everything sent before it has arrived.
    ++newest;
    const std::string marker = "{\"marker\":" + std::to_string(newest) + "}";
    server_->publish(newest, marker);
    ASSERT_TRUE(loop_->runUntil([&] { return page->log().find(marker) != std::string::npos; }, kPatienceSeconds));
    std::vector<std::uint64_t> expected = row.snapshot ? std::vector<std::uint64_t>{} : range(last + 1, newest - 1);
    expected.push_back(newest);
    EXPECT_EQ(eventIds(page->log()), expected);
    loop_->runPending();
    EXPECT_EQ(snapshots_, before + (row.snapshot ? 1 : 0));
  }
}

}  // namespace
}  // namespace platform::renderer
