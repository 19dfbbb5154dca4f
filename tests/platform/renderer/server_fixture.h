// A renderer server on a fresh sandbox and main loop, with what its
// callbacks received, and curl run beside the loop.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "support/patience.h"
#include "platform/sandbox_fixture.h"
#include "platform/renderer/RendererServer.h"
#include "support/http_probe.h"
#include "support/peer_process.h"

using testsupport::kPatienceSeconds;

namespace platform::renderer {

class RendererServerTest : public SandboxTest {
 protected:
  static constexpr std::size_t kMaxInput = 4096;
  static constexpr std::size_t kMaxBody = 256 * 1024;

  void SetUp() override {
    SandboxTest::SetUp();
    loop_ = MainLoop::create();
    startServer(kMaxBody);
  }

  // A server in place of the one running, with uploads up to `maxBody`.
  void startServer(std::size_t maxBody) {
    server_.reset();
    RendererServer::Options options;
    options.uploadFolder = box().tmp();
    options.maxInput = kMaxInput;
    options.maxBody = maxBody;
    RendererServer::Callbacks callbacks;
    callbacks.snapshotRequested = [this] {
      EXPECT_TRUE(MainLoop::isMainThread());
      ++snapshots_;
    };
    callbacks.input = [this](const std::string& json) {
      EXPECT_TRUE(MainLoop::isMainThread());
      inputs_.push_back(json);
    };
    callbacks.uploaded = [this](const std::string& path, const std::string& name, const std::string& type) {
      EXPECT_TRUE(MainLoop::isMainThread());
      uploads_.push_back({path, name, type});
    };
    server_.emplace(options, callbacks);
    ASSERT_TRUE(server_->start());
  }

  void TearDown() override {
    server_.reset();
    loop_.reset();
    SandboxTest::TearDown();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  // path may hold a query already.
  std::string withToken(const std::string& path) const {
    return base() + path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + server_->token();
  }
  std::string origin() const { return base(); }
  // A path on the resource origin (movies and documents), with its token.
  std::string resourceUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->resourcePort()) + path + "?t=" + server_->resourceToken();
  }

  // curl with the arguments while the main loop runs; its output.
  std::string curl(std::vector<std::string> args, int* exit = nullptr) {
    auto running = std::async(std::launch::async, [this, args] {
      std::string out;
      int rc = testsupport::runCurl(scratch_, args, &out);
      return std::make_pair(rc, out);
    });
    EXPECT_TRUE(loop_->runUntil(
        [&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kPatienceSeconds));
    auto [rc, out] = running.get();
    if (exit != nullptr) *exit = rc;
    return out;
  }

  struct Upload {
    std::string path, name, type;
  };

  testsupport::TempDir scratch_;
  std::shared_ptr<MainLoop> loop_;
  std::optional<RendererServer> server_;
  int snapshots_ = 0;
  std::vector<std::string> inputs_;
  std::vector<Upload> uploads_;
};

}  // namespace platform::renderer
