// The storage application's ranged download of a 100 MiB file through a
// device's local server (forward tunnel, simulated device on loopback), in
// one run beside curl:
// - VFSFileDownload's rate against curl fetching the same 64000-byte
//   ranges one after the other on one kept-alive connection through the
//   same local server: the ratio (goal at least 0.7);
// - curl's rate for the whole file in one request, for scale;
// - this process's peak resident memory during our downloads (it should
//   stay far below the file's size: parts go to the file as they arrive).
// Run: nas_download_bench [rounds, default 3].
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "nas-app/transfer/VFSFileDownload.h"
#include "nas_local_server_rig.h"
#include "support/http_probe.h"
#include "support/nas_device.h"

namespace {

using nasbench::kMiB;
constexpr int32_t kSize = 100 * 1024 * 1024;

struct Ended : VFSFileDownloadDelegate {
  void complete(VFSFileDownload&) override { ok = done = true; }
  void error(VFSFileDownload&, const platform::UrlError&) override { done = true; }
  bool done = false, ok = false;
};

// Seconds for our download of url into tmp; negative on failure.
double ours(const std::string& url, const std::string& tmp) {
  auto ended = std::make_shared<Ended>();
  const auto start = std::chrono::steady_clock::now();
  auto download = VFSFileDownload::create(url, kSize, "big.bin", tmp, ended);
  platform::MainLoop::current()->runUntil([&] { return ended->done; }, 600);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool whole = ended->ok && platform::FileManager::size(download->downloadedFile()) == uint64_t(kSize);
  download->cancel();
  return whole ? took : -1;
}

// A curl config fetching url's 64000-byte parts in order, on one connection.
std::string rangesConfig(const std::string& path, const std::string& url) {
  std::ofstream out(path);
  for (int64_t at = 0; at < kSize; at += VFSFileDownload::kPartSize) {
    const int64_t last = std::min<int64_t>(at + VFSFileDownload::kPartSize, kSize) - 1;
    // "next" between entries only: a trailing one starts an empty, failing one.
    out << (at > 0 ? "next\n" : "") << "url = \"" << url << "\"\noutput = \"/dev/null\"\nrange = " << at << "-"
        << last << "\n";
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  nasbench::LocalServerRig rig;
  if (!rig.start()) return 1;
  if (!nasbench::writePatternFile(testsupport::NasDevice(rig.net(), rig.kDevice).pathOf("/Disk1/big.bin"), kSize)) {
    std::fprintf(stderr, "cannot write the device's file\n");
    return 1;
  }
  const std::string url = rig.base() + "/Disk1/big.bin";
  const std::string tmp = rig.scratch() + "/tmp";
  platform::FileManager::makeDirectory(tmp);
  const std::string ranges = rangesConfig(rig.scratch() + "/ranges.conf", url);
  auto loop = platform::MainLoop::create();

  // One unmeasured pass of each warms the process and the device's files.
  if (ours(url, tmp) < 0 || testsupport::curlSeconds({"--config", ranges}) < 0) {
    std::fprintf(stderr, "the warm-up download failed\n");
    return 1;
  }
  double oursTotal = 0, curlTotal = 0, wholeTotal = 0;
  for (int round = 0; round < rounds; ++round) {
    const double a = ours(url, tmp);
    const double b = testsupport::curlSeconds({"--config", ranges});
    const double c = testsupport::curlSeconds({"-o", "/dev/null", url});
    if (a < 0 || b < 0 || c < 0) {
      std::fprintf(stderr, "round %d failed (ours %.2f, curl ranges %.2f, curl whole %.2f)\n", round, a, b, c);
      return 1;
    }
    oursTotal += a;
    curlTotal += b;
    wholeTotal += c;
  }
  const double mib = double(kSize) * rounds / kMiB;
  std::printf("100 MiB in 64000-byte parts through the local server, %d rounds\n", rounds);
  std::printf("VFSFileDownload            %8.1f MiB/s\n", mib / oursTotal);
  std::printf("curl, same ranges, 1 conn  %8.1f MiB/s  ratio ours/curl %.2f (goal >= 0.7)\n", mib / curlTotal,
              curlTotal / oursTotal);
  std::printf("curl, whole file           %8.1f MiB/s\n", mib / wholeTotal);
  std::printf("peak resident memory       %8ld KiB\n", benchsupport::peakResidentKiB());

  loop.reset();
  platform::NetworkThread::stopShared();
  return 0;
}
