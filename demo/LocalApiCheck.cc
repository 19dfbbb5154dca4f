#include "LocalApiCheck.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "DemoSamples.h"
#include "LocalHttp.h"
#include "nas/cache/CacheStore.h"
#include "nas/cache/CacheWriter.h"
#include "nas/cache/DBInterface.h"
#include "nas/client/StelTesting.h"
#include "nas/client/StelvaneClient.h"
#include "nas/localapi/Cache.h"

namespace {

bool check(bool ok, const std::string& what) {
  printf("self-check: %s: %s\n", what.c_str(), ok ? "ok" : "FAILED");
  fflush(stdout);
  return ok;
}

// True once the cache holds the whole entry at path (device path, not
// escaped), confirmed by the device, with its own exchanges over and its
// writer idle (bounded at 30 s).
bool cacheSettled(int deviceId, const std::string& path) {
  std::shared_ptr<StelvaneClient> client = stelCurrentClientForTesting();
  std::shared_ptr<Cache> cache = client ? client->getCache() : nullptr;
  if (!cache) return false;
  const auto settled = [&] {
    if (cache->queryCount() != 0 || cache->store().writer().queuedBytes() != 0) return false;
    DBInterface::RowPtr row = cache->store().database()->findFile(path, deviceId);
    return row && row->timestamp != 0 && row->size > 0 && row->cached_size == row->size;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!settled()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

bool checkLocalApi(int deviceId, int port, const DemoNetwork& net) {
  const std::string folder = net.deviceFolder(deviceId);
  bool ok = true;
  LocalReply root = localRequest(port, "GET", "/");
  ok &= check(root.status == 200 && root.body.find("\"Disk1\"") != std::string::npos, "listing of /");

  LocalReply first = localRequest(port, "GET", kSampleNotesPath);
  ok &= check(first.status == 200 && first.body == kSampleNotesText, "first read of a file");
  // The cache stores what it forwarded on its writer thread and confirms it
  // with one "props": the second read is meant for the cache once both are
  // done, however long a loaded machine takes.
  ok &= check(cacheSettled(deviceId, kSampleNotesDevicePath), "the cache stored the file");
  const int counted = net.deviceRequestCount(deviceId);
  LocalReply second = localRequest(port, "GET", kSampleNotesPath);
  ok &= check(second.status == 200 && second.body == first.body, "second read gives the same bytes");
  const bool quiet = counted >= 0 && net.deviceRequestCount(deviceId) == counted;
  ok &= check(quiet, "second read asked the device nothing");
  if (!quiet) printf("the device's log:\n%s", net.deviceLog(deviceId).c_str());

  std::string upload;
  for (int i = 0; i < 150000; ++i) upload += static_cast<char>((i * 31 + i / 97) & 0xff);
  // As the storage application uploads: GET create, POST writes, GET rename.
  bool sent = localRequest(port, "GET", "/Disk1/Uploads/.demo.part?action=create").status == 200;
  for (std::size_t offset = 0; sent && offset < upload.size(); offset += 64000) {
    sent = localRequest(port, "POST",
                        "/Disk1/Uploads/.demo.part?action=write&flags=1&offset=" + std::to_string(offset),
                        upload.substr(offset, 64000))
               .status == 200;
  }
  LocalReply renamed = localRequest(port, "GET",
                                    "/Disk1/Uploads/.demo.part?action=rename&to=/Uploads/demo%20upload.bin&replace=1");
  sent = sent && renamed.status == 200 && renamed.body.find("200") != std::string::npos;
  ok &= check(sent, "upload through the local API");
  const bool arrived = fileBytes(folder + "/Disk1/Uploads/demo upload.bin") == upload &&
                       !std::filesystem::exists(folder + "/Disk1/Uploads/.demo.part");
  ok &= check(arrived, "the device holds the upload byte-exact");
  LocalReply back = localRequest(port, "GET", "/Disk1/Uploads/demo%20upload.bin");
  ok &= check(back.status == 200 && back.body == upload, "the upload reads back whole");
  return ok;
}
