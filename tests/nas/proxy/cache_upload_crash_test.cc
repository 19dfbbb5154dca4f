// An uploading client is killed with SIGKILL at seeded moments over many
// rounds on one cache; after each, a server over the reopened cache must
// answer every file it holds an entry for with the device's bytes (or, for
// a file the device lacks, 404): no bytes the device never acknowledged.
// The seed is printed on failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "nas/proxy/cache_fixture.h"
#include "support/tree_paths.h"

namespace {

class CacheUploadCrashTest : public CacheAnswerTest {
 protected:
  // The files of the cache belong to the client while it runs.
  void closeCache() {
    proxy_.reset();
    proxies_.clear();
    onLoop([] { return 0; });
    cache_->store().writer().stop();
    cache_.reset();
  }
  void reopenCache() {
    cache_ = openCache();
    cache_->store().setMaxCacheDiskSpace(1ll << 40);
    cache_->store().writer().start();
    proxy_ = makeProxy(kForwardDevice);
  }

  // Starts the client, kills it delayMs after it is ready; "" when it was
  // still uploading then, else what went wrong.
  std::string runAndKill(uint64_t seed, int delayMs) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    // Made before the fork: the child only calls exec.
    const std::string service = net_.serviceBaseUrl();
    const std::string folder = scratch_.path();
    const std::string device = std::to_string(kForwardDevice);
    const std::string seedText = std::to_string(seed);
    pid_t child = fork();
    if (child == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execl(testsupport::cacheUploadClient(), testsupport::cacheUploadClient(), service.c_str(), kSession,
            folder.c_str(), "1", device.c_str(), seedText.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char line[64];
    const bool ready = fgets(line, sizeof line, in) != nullptr;
    fclose(in);
    if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ready) return "the client never got ready, status " + std::to_string(status);
    if (!WIFSIGNALED(status)) return "the client ended by itself, status " + std::to_string(WEXITSTATUS(status));
    return "";
  }

  // Every file entry of the reopened cache, read through the server.
  void expectTheDevicesBytes() {
    for (const auto& row : cache_->store().database()->listFiles()) {
      if (row->landevice_id != kForwardDevice || row->content_type.find("json") != std::string::npos) continue;
      SCOPED_TRACE(row->path);
      std::string onDevice;
      const bool exists = dev().readFile(row->path, &onDevice);
      Reply r = get(row->path);
      if (!exists) {
        EXPECT_EQ(r.code, 404);
        continue;
      }
      EXPECT_EQ(r.code, 200);
      EXPECT_TRUE(r.body == onDevice) << "served " << r.body.size() << " bytes, the device holds "
                                      << onDevice.size();
    }
    settle();
  }
};

TEST_F(CacheUploadCrashTest, AKilledUploadLeavesOnlyBytesTheDeviceAcknowledged) {
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  ASSERT_TRUE(dev().putFile("/Disk1/placeholder", "x"));
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    closeCache();
    ASSERT_EQ(runAndKill(random(), 100 + static_cast<int>(random() % 1500)), "");
    reopenCache();
    ASSERT_NO_FATAL_FAILURE(expectTheDevicesBytes());
    if (HasFailure()) break;
  }
}

}  // namespace
