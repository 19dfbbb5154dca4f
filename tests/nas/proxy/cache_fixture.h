// The cache in between the local server and the simulated storage device:
// one ready server for the forward-reached device, curl as the client, and
// the device's request log as the oracle of what reached the device.
#ifndef TESTS_NAS_PROXY_CACHE_FIXTURE_H_
#define TESTS_NAS_PROXY_CACHE_FIXTURE_H_

#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "nas/cache_store_fixture.h"
#include "nas/proxy/proxy_fixture.h"

class CacheAnswerTest : public ProxyHomenetTest {
 protected:
  struct Reply {
    int exit = -1;  // curl's
    int code = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  void SetUp() override {
    ProxyHomenetTest::SetUp();
    proxy_ = makeProxy(kForwardDevice);
  }
  void TearDown() override {
    proxy_.reset();  // the server goes with the loop
    ProxyHomenetTest::TearDown();
  }

  testsupport::NasDevice dev() const { return nas(kForwardDevice); }

  // One request through the local server; extra are curl arguments.
  Reply get(const std::string& target, std::vector<std::string> extra = {}) {
    Reply reply;
    const std::string head = scratch_.path() + "/head";
    const std::string body = scratch_.path() + "/body";
    std::remove(head.c_str());
    std::remove(body.c_str());
    extra.insert(extra.end(), {"-D", head, "-o", body, "-w", "%{http_code}", url(*proxy_, target)});
    std::string out;
    reply.exit = curl(extra, &out);
    reply.code = std::atoi(out.c_str());
    reply.body = readFile(body);
    if (reply.body == "<missing>") reply.body.clear();
    std::string text = readFile(head);
    // The status line, also for a transfer curl calls failed.
    if (text.compare(0, 5, "HTTP/") == 0 && text.size() > 12) reply.code = std::atoi(text.c_str() + 9);
    std::size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) {
      at += 2;
      const std::size_t colon = text.find(':', at);
      const std::size_t end = text.find("\r\n", at);
      if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
      std::string name = text.substr(at, colon - at);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = text.substr(colon + 2, end - colon - 2);
    }
    return reply;
  }

  // Once the cache's exchanges are over and its writes performed, with the
  // checks the writes started on the loop (posted once they were stored).
  void settle() {
    EXPECT_TRUE(eventually([&] { return cache_->queryCount() == 0; }));
    EXPECT_TRUE(nastest::drained(cache_->store()));
    onLoop([] { return 0; });
    EXPECT_TRUE(eventually([&] { return cache_->queryCount() == 0; }));
  }
  // Everything that reached the device, the cache's own requests included.
  std::vector<std::string> deviceTargets() {
    settle();
    std::vector<std::string> out;
    for (const auto& r : dev().requests()) out.push_back(r.method + " " + r.target + rangeOf(r));
    return out;
  }
  static std::string rangeOf(const testsupport::HomeNetRequest& r) {
    return r.headerCount("Range") > 0 ? " " + r.header("Range") : "";
  }
  void clearLog() {
    settle();
    ASSERT_TRUE(dev().clearLog());
  }

  DBInterface::RowPtr fileRow(const std::string& path) { return cache_->store().database()->findFile(path, kForwardDevice); }
  DBInterface::RowPtr thumbnailRow(const std::string& path) {
    return cache_->store().database()->findThumbnail(path, kForwardDevice);
  }
  // The entry's pieces as "pos+size" texts.
  std::vector<std::string> pieces(const DBInterface::RowPtr& row) {
    std::vector<std::string> out;
    if (!row) return out;
    for (const auto& piece : cache_->store().database()->contents(*row, 0, -1))
      out.push_back(std::to_string(piece->pos) + "+" + std::to_string(piece->size));
    return out;
  }
  // Reads the whole entry through the server and waits until it is stored.
  void cacheWhole(const std::string& target, const std::string& expected) {
    Reply r = get(target);
    ASSERT_EQ(r.code, 200) << target;
    ASSERT_TRUE(r.body == expected) << target << " " << r.body.size();
    settle();
  }

  std::shared_ptr<StelvaneProxy> proxy_;
};

#endif  // TESTS_NAS_PROXY_CACHE_FIXTURE_H_
