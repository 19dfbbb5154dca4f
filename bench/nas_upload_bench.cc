// The storage application's upload of a 100 MiB file through a device's
// local server (forward tunnel, simulated device on loopback), in one run
// beside curl:
// - the queue's transfer (VFSFileUpload: create, 64000-byte POSTs, each
//   recorded in the queue's database with one "update sent" on the work
//   queue, as the queue does) against curl sending the same create, the
//   same 64000-byte writes one after the other on one kept-alive
//   connection and the final rename through the same local server: the
//   throughput ratio (goal at least 0.7);
// - the cost of one "update sent" on its own (open, update, close);
// - this process's resident memory after each round (it should stay flat:
//   a part is read into one buffer at a time).
// Run: nas_upload_bench [rounds, default 3].
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "nas-app/transfer/DbHelper.h"
#include "nas-app/transfer/VFSFileUpload.h"
#include "nas_local_server_rig.h"
#include "support/http_probe.h"
#include "support/nas_device.h"

namespace {

using nasbench::kMiB;
constexpr int64_t kSize = 100 * 1024 * 1024;

// What the queue does with each acknowledged part: one update on the work
// queue.
struct Recording : VFSFileUploadDelegate {
  Recording(std::string db, std::shared_ptr<platform::DispatchQueue> queue)
      : database(std::move(db)), work(std::move(queue)) {}
  void progress(VFSFileUpload& upload, int64_t sent) override {
    const std::string path = database;
    const int64_t id = upload.uploadId();
    work->async([path, id, sent] {
      if (auto db = DbHelper::getDatabase(path)) DbHelper::updateUploadedFile(*db, id, sent);
    });
    ++updates;
  }
  void complete(VFSFileUpload&, const std::string&) override { ok = done = true; }
  void error(VFSFileUpload&, const UploadFailure&, const std::string&) override { done = true; }
  const std::string database;
  const std::shared_ptr<platform::DispatchQueue> work;
  bool done = false, ok = false;
  int updates = 0;
};

// Seconds for the transfer and its updates, then the rename; negative on
// failure.
double ours(const std::string& base, const std::string& source, const std::string& database, int64_t id,
            const std::shared_ptr<platform::DispatchQueue>& work) {
  auto recording = std::make_shared<Recording>(database, work);
  const auto start = std::chrono::steady_clock::now();
  auto upload = VFSFileUpload::create(base + "/Disk1/.up.bin", source, recording, id, 0, kSize, "Disk1");
  platform::MainLoop::current()->runUntil([&] { return recording->done; }, 600);
  work->waitIdle();
  const bool renamed = testsupport::curlSeconds({"-o", "/dev/null", "-f", base +
                                                 "/Disk1/.up.bin?action=rename&to=/up.bin&replace=1"}) >= 0;
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return recording->ok && renamed ? took : -1;
}

// A curl config: the create, every 64000-byte write from its part file,
// the rename; on one connection.
std::string uploadConfig(const std::string& folder, const std::string& base, const std::string& source) {
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(folder + "/upload.conf");
  const std::string target = base + "/Disk1/.curl.bin";
  out << "url = \"" << target << "?action=create\"\noutput = \"/dev/null\"\n";
  std::string part(static_cast<size_t>(VFSFileUpload::kPartSize), '\0');
  for (int64_t at = 0, n = 0; at < kSize; at += VFSFileUpload::kPartSize, ++n) {
    const auto size = std::min<int64_t>(VFSFileUpload::kPartSize, kSize - at);
    in.read(&part[0], size);
    const std::string file = folder + "/part" + std::to_string(n);
    std::ofstream(file, std::ios::binary).write(part.data(), size);
    out << "next\nurl = \"" << target << "?action=write&flags=1&offset=" << at << "\"\noutput = \"/dev/null\"\n"
        << "header = \"content-type: application/octetstream\"\ndata-binary = \"@" << file << "\"\n";
  }
  out << "next\nurl = \"" << target << "?action=rename&to=/curl.bin&replace=1\"\noutput = \"/dev/null\"\n";
  return folder + "/upload.conf";
}

// Microseconds for one "update sent" (open, update, close) on its own.
double updateMicros(const std::string& database, int64_t id) {
  constexpr int kCount = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCount; ++i)
    if (auto db = DbHelper::getDatabase(database)) DbHelper::updateUploadedFile(*db, id, i * 64000LL);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kCount;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  nasbench::LocalServerRig rig;
  if (!rig.start()) return 1;
  const std::string source = rig.scratch() + "/source.bin";
  const testsupport::NasDevice device(rig.net(), rig.kDevice);
  if (!nasbench::writePatternFile(source, kSize) || !platform::FileManager::makeDirectory(device.pathOf("/Disk1"))) {
    std::fprintf(stderr, "cannot write the source file or the device's disk\n");
    return 1;
  }
  const std::string base = rig.base();
  const std::string database = DbHelper::databasePath(rig.scratch());
  int64_t id = 0;
  if (auto db = DbHelper::getDatabase(database); db && DbHelper::setupUploadedFileTableForDatabase(*db))
    id = DbHelper::insertUploadedFile(*db, source, "/.up.bin", 0, kSize, 10, "", "Disk1").value_or(0);
  const std::string curlConfig = uploadConfig(rig.scratch(), base, source);
  auto loop = platform::MainLoop::create();
  auto work = platform::DispatchQueue::serial("upload bench");

  // One unmeasured pass of each warms the process and the device's files.
  if (id == 0 || ours(base, source, database, id, work) < 0 ||
      testsupport::curlSeconds({"-f", "--config", curlConfig}) < 0) {
    std::fprintf(stderr, "the warm-up upload failed\n");
    return 1;
  }
  double oursTotal = 0, curlTotal = 0;
  std::vector<long> resident;
  for (int round = 0; round < rounds; ++round) {
    const double a = ours(base, source, database, id, work);
    const double b = testsupport::curlSeconds({"-f", "--config", curlConfig});
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "round %d failed (ours %.2f, curl %.2f)\n", round, a, b);
      return 1;
    }
    oursTotal += a;
    curlTotal += b;
    resident.push_back(nasbench::residentKiB());
  }
  const bool same =
      platform::FileManager::size(device.pathOf("/Disk1/up.bin")) == uint64_t(kSize);
  const double mib = double(kSize) * rounds / kMiB;
  std::printf("100 MiB in 64000-byte writes through the local server, %d rounds\n", rounds);
  std::printf("VFSFileUpload + update sent %8.1f MiB/s%s\n", mib / oursTotal, same ? "" : " (size differs!)");
  std::printf("curl, same requests, 1 conn %8.1f MiB/s  ratio ours/curl %.2f (goal >= 0.7)\n", mib / curlTotal,
              curlTotal / oursTotal);
  std::printf("one update sent             %8.1f us\n", updateMicros(database, id));
  std::printf("resident memory per round  ");
  for (long kib : resident) std::printf(" %ld", kib);
  std::printf(" KiB\n");

  loop.reset();
  work.reset();
  platform::NetworkThread::stopShared();
  return 0;
}
