// What Common makes of a listing reply: which replies count, what is kept
// of them, and what the folder screens are told.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "nas-app/state/Common.h"

namespace {

// Feeds listing replies straight into Common's callback, with no device or screen, and looks at
// both results: the entries Common keeps and the notifications it posts. Common and the observer
// share one notification center, so refreshed_ collects the userInfo of every kFileListRefreshed
// in order. The tests set currentPath and currentMovePath by hand, since the last element of these
// stacks decides whether a reply is taken.
class CommonListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Common::Environment env;
    env.center = center_;
    common_ = std::make_shared<Common>(env);
    center_->observeUnowned(kFileListRefreshed, nullptr,
                            [this](const platform::Notification& n) { refreshed_.push_back(n.userInfo); });
  }
  // Keeps the order of dirEntries, so comparing the names also checks the sorting.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : common_->dirEntries) out.push_back(e->name);
    return out;
  }

  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  std::shared_ptr<platform::NotificationCenter> center_ = platform::NotificationCenter::create();
  std::shared_ptr<Common> common_;
  std::vector<platform::UserInfo> refreshed_;
};

TEST_F(CommonListingTest, RepliesBecomeTheSortedVisibleEntries) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: no reply
    std::vector<std::string> names;
  };
  // É sorts as a plain e, which puts it before "e2" and "f"; by its bytes it would come last. In
  // the case before it, "A" and "b" remain out of six items.
  const Case cases[] = {
      {"no reply", nullptr, {}},
      {"no entries", R"({"hc": 200})", {}},
      {"entries not a list", R"({"entries": {"n": "a"}})", {}},
      {"hidden, nameless and odd entries left out",
       R"({"entries": [{"n": ".h"}, {"t": 8}, 7, {"n": ""}, {"n": "b", "t": 8}, {"n": "A", "t": 4}]})",
       {"A", "b"}},
      {"accents fold for the order", R"({"entries": [{"n": "f"}, {"n": "É"}, {"n": "e2"}, {"n": "D"}]})",
       {"D", "É", "e2", "f"}},
  };
  common_->currentPath = {"", "/x"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refreshed_.clear();
    const REST::Reply reply = c.body ? platform::Value::parse(c.body) : std::nullopt;
    // Catches a mistyped body in the table, which would otherwise pass for the case without a
    // reply.
    ASSERT_EQ(reply.has_value(), c.body != nullptr);
    common_->getDirectoryListCallback(reply, "/x");
    EXPECT_EQ(names(), c.names);
    EXPECT_TRUE(common_->indexedDirEntries.empty());
    // One notification is due even when there was no reply, and the old entries are emptied.
    EXPECT_EQ(refreshed_, (std::vector<platform::UserInfo>{{{"path", "/x"}, {"isIndexOn", "NO"}}}));
  }
}

TEST_F(CommonListingTest, OnlyTheFolderLookedAtTakesTheReply) {
  const auto reply = platform::Value::parse(R"({"entries": [{"n": "new"}]})");
  common_->currentPath = {"", "/x"};
  common_->getDirectoryListCallback(platform::Value::parse(R"({"entries": [{"n": "old"}]})"), "/x");
  refreshed_.clear();
  // A reply for a folder no longer shown, and one while the move chooser
  // looks at another folder, change nothing.
  common_->getDirectoryListCallback(reply, "");
  common_->currentMovePath = {"", "/m"};
  // /x is still the last element of currentPath, but a move path that is not empty takes
  // precedence, so just /m would be accepted.
  common_->getDirectoryListCallback(reply, "/x");
  EXPECT_EQ(names(), std::vector<std::string>{"old"});
  EXPECT_TRUE(refreshed_.empty());
  common_->getDirectoryListCallback(reply, "/m");
  EXPECT_EQ(names(), std::vector<std::string>{"new"});
  common_->currentMovePath.clear();
  common_->currentPath.clear();
  // With both stacks empty no folder is being looked at. The reply is an empty list, so taking it
  // by mistake would wipe "new".
  common_->getDirectoryListCallback(platform::Value::parse(R"({"entries": []})"), "/m");
  EXPECT_EQ(names(), std::vector<std::string>{"new"});
  EXPECT_EQ(refreshed_.size(), 1u);
}

TEST_F(CommonListingTest, SectionsStartAtAHundredAndOneEntries) {
  // The two counts on either side of the threshold: 100 stays a plain list, 101 is split.
  for (int count : {100, 101}) {
    SCOPED_TRACE(count);
    auto entries = platform::Value::array();
    for (int i = 0; i < count; ++i) {
      auto e = platform::Value::object();
      // Gives a0, b1 up to z25, then a26: the names are distinct and spread over 26 first letters.
      e.set("n", std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i));
      entries.append(e);
    }
    auto reply = platform::Value::object();
    reply.set("entries", entries);
    common_->currentPath = {""};
    refreshed_.clear();
    common_->getDirectoryListCallback(reply, "");
    const bool split = count > 100;
    ASSERT_EQ(refreshed_.size(), 1u);
    EXPECT_EQ(refreshed_[0].at("isIndexOn"), split ? "YES" : "NO");
    EXPECT_EQ(common_->dirEntries.size(), static_cast<size_t>(count));
    size_t inSections = 0;
    for (size_t s = 0; s < common_->indexedDirEntries.size(); ++s) {
      for (const auto& e : common_->indexedDirEntries[s]) EXPECT_EQ(e->sectionNumber, static_cast<int>(s));
      inSections += common_->indexedDirEntries[s].size();
    }
    // The sum shows that splitting loses and repeats nothing: 101 entries in sections for 101,
    // none for 100.
    EXPECT_EQ(inSections, split ? static_cast<size_t>(count) : 0u);
  }
}

}  // namespace
