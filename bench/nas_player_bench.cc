// The storage application's player streaming a 200 MiB movie from a
// device's local server ("?transport=stream", forward tunnel, simulated
// device on loopback), in one run beside curl reading the same URL:
// - the player stand-in's rate until the whole movie arrived, played as
//   fast as it arrives, against curl's: the ratio (goal at least 0.9);
// - the busiest peer thread's share of a core in each (the highest of the
//   rounds: near a core, that peer is the limit, not the client);
// - this process's peak resident memory after the first round and after
//   the last (flat: played bytes are not kept).
// Then the picture viewer swiping through 100 pictures (JPEG copies made
// by ffmpeg) on the same server: requests per swipe (the current page and
// at most one neighbour), the time from a swipe to the current picture
// shown (a neighbour fetched ahead shows at once) against curl fetching one
// picture, the most temporary files at any
// time (at most three) and the peak resident memory after the first and
// the last pass.
// The movie is pattern bytes under an .mp4 name: the stand-in decodes
// nothing, so a real encoding of that size would add nothing but set-up.
// Run: nas_player_bench [rounds (and passes), default 3].
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/Url.h"
#include "platform/media/MoviePlayer.h"
#include "nas-app/screens/ImageViewController.h"
#include "nas-app/state/Common.h"
#include "nas_local_server_rig.h"
#include "process_cpu.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/StelvaneProxy.h"
#include "support/http_probe.h"
#include "support/nas_device.h"

namespace {

using nasbench::kMiB;
constexpr uint64_t kSize = 200 * kMiB;

struct Loaded : platform::MoviePlayerObserver {
  void preloadDidFinish(platform::MoviePlayer&, const std::optional<platform::MovieError>& error) override {
    done = true;
    ok = !error;
  }
  bool done = false, ok = false;
};

// Seconds until the player stand-in has the whole movie; negative on failure.
double ours(const std::string& url) {
  auto loaded = std::make_shared<Loaded>();
  auto player = platform::MoviePlayer::create(*platform::Url::parse(url));
  player->setObserver(loaded);
  // Played as fast as it comes: what arrived is consumed at every tick.
  player->setPlaybackBytesPerSecond(double(kSize) * 10);
  const auto start = std::chrono::steady_clock::now();
  player->play();
  platform::MainLoop::current()->runUntil([&] { return loaded->done; }, 600);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool whole = loaded->ok && player->loadedBytes() == kSize;
  player->stop();
  return whole ? took : -1;
}

// The busiest peer thread of the busiest round.
struct Busiest {
  double share = 0;
  std::string name;
  void keep(const benchsupport::BusiestPeer& peer) {
    std::string program;
    const double now = peer.share(&program);
    if (now < share) return;
    share = now;
    name = program;
  }
};

constexpr int kPictures = 100;

// Download folders in tmp now.
int tempFolders(const std::string& tmp) {
  int count = 0;
  if (DIR* dir = ::opendir(tmp.c_str())) {
    while (const dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

struct SwipeFigures {
  double seconds = 0;  // swipe to the current picture shown, summed
  int swipes = 0;
  int mostRequests = 0;
  int mostTempFolders = 0;
};

// One pass through the pictures, a swipe at a time, each once the three
// pages are in; false when a picture did not show.
bool swipeThrough(const std::shared_ptr<Common>& common, const std::string& tmp, std::atomic<int>& requests,
                  SwipeFigures& figures) {
  std::vector<std::shared_ptr<DirEntry>> images;
  for (int i = 0; i < kPictures; ++i) {
    auto entry = std::make_shared<DirEntry>();
    entry->name = "p" + std::to_string(i) + ".jpg";
    images.push_back(entry);
  }
  ImageViewController::Host host;
  host.download.common = common;
  host.download.tmpDirectory = tmp;
  host.orientation = [] { return platform::InterfaceOrientation::Portrait; };
  auto viewer = ImageViewController::create(images, 0, "/Pics", host);
  viewer->viewWillAppear(false);
  auto& loop = *platform::MainLoop::current();
  const auto settled = [&] {
    for (const auto& page : {viewer->leftPage(), viewer->currentPage(), viewer->rightPage()})
      if (page && !page->finished()) return false;
    return true;
  };
  if (!loop.runUntil(settled, 60)) return false;
  for (int i = 1; i < kPictures; ++i) {
    requests = 0;
    const auto start = std::chrono::steady_clock::now();
    viewer->scrollView()->setContentOffset({320.0 * i, 0});
    if (!loop.runUntil([&] { return viewer->currentPage()->imageView() != nullptr; }, 60)) return false;
    figures.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++figures.swipes;
    if (!loop.runUntil(settled, 60)) return false;
    figures.mostRequests = std::max(figures.mostRequests, requests.load());
    figures.mostTempFolders = std::max(figures.mostTempFolders, tempFolders(tmp));
  }
  viewer->resetPreview();
  return tempFolders(tmp) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  nasbench::LocalServerRig server;
  if (!server.start()) return 1;
  const testsupport::NasDevice device(server.net(), nasbench::LocalServerRig::kDevice);
  if (!nasbench::writePatternFile(device.pathOf("/Disk1/movie.mp4"), kSize)) {
    std::fprintf(stderr, "cannot write the device's file\n");
    return 1;
  }
  const std::string url = server.base() + "/Disk1/movie.mp4?transport=stream";
  auto loop = platform::MainLoop::create();

  if (ours(url) < 0 || testsupport::curlSeconds({"-o", "/dev/null", url}) < 0) {
    std::fprintf(stderr, "the warm-up stream failed\n");
    return 1;
  }
  double oursTotal = 0, curlTotal = 0;
  // The busiest peer thread's share of a core while each client ran, the
  // highest of the rounds (as nas_proxy_bench: a sum over the peers passes
  // a core while none of them is the limit).
  Busiest peerOurs, peerCurl;
  long firstPeak = 0;
  for (int round = 0; round < rounds; ++round) {
    std::optional<benchsupport::BusiestPeer> peer(std::in_place);
    const double a = ours(url);
    peerOurs.keep(*peer);
    peer.emplace();
    const double b = testsupport::curlSeconds({"-o", "/dev/null", url});
    peerCurl.keep(*peer);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "round %d failed (player %.2f, curl %.2f)\n", round, a, b);
      return 1;
    }
    if (round == 0) firstPeak = benchsupport::peakResidentKiB();
    oursTotal += a;
    curlTotal += b;
  }
  const double mib = double(kSize) * rounds / kMiB;
  std::printf("200 MiB movie streamed through the local server, %d rounds\n", rounds);
  std::printf("player stand-in            %8.1f MiB/s  busiest peer %.0f %% (%s)\n", mib / oursTotal,
              100 * peerOurs.share, peerOurs.name.c_str());
  std::printf("curl, same URL             %8.1f MiB/s  busiest peer %.0f %% (%s)  ratio player/curl %.2f (goal >= 0.9)\n",
              mib / curlTotal, 100 * peerCurl.share, peerCurl.name.c_str(), curlTotal / oursTotal);
  std::printf("peak resident memory       %8ld KiB after round 1, %ld KiB after round %d\n", firstPeak,
              benchsupport::peakResidentKiB(), rounds);

  // The viewer's pictures: one JPEG, a hundred names.
  const std::string made = server.scratch() + "/picture.jpg";
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=640x480 -frames:v 1 -q:v 3 '" + made + "'";
  const auto picture = std::system(command.c_str()) == 0 ? platform::FileManager::readFile(made) : std::nullopt;
  bool written = picture.has_value();
  for (int i = 0; written && i < kPictures; ++i)
    written = device.putFile("/Disk1/Pics/p" + std::to_string(i) + ".jpg", *picture);
  if (!written) {
    std::fprintf(stderr, "cannot make the pictures\n");
    return 1;
  }
  auto common = Common::makeShared({});
  common->currentPort = static_cast<unsigned>(std::stoi(server.base().substr(server.base().rfind(':') + 1)));
  common->currentDiskName = "Disk1";
  std::atomic<int> requests{0};
  StelvaneProxy::setRequestObserver([&](EvHTPRequest&, EvHTPRequest::ReplyEvent event) {
    if (event == EvHTPRequest::ReplyEvent::kStarted) ++requests;
  });
  const std::string tmp = server.scratch() + "/viewer";
  platform::FileManager::makeDirectory(tmp);
  SwipeFigures figures;
  long firstPassPeak = 0;
  double curlPictures = 0;
  const std::string pictureUrl = server.base() + "/Disk1/Pics/p1.jpg";
  for (int pass = 0; pass < rounds; ++pass) {
    if (!swipeThrough(common, tmp, requests, figures)) {
      std::fprintf(stderr, "pass %d through the pictures failed\n", pass);
      return 1;
    }
    if (pass == 0) firstPassPeak = benchsupport::peakResidentKiB();
    for (int i = 0; i < 10; ++i) curlPictures += testsupport::curlSeconds({"-o", "/dev/null", pictureUrl});
  }
  StelvaneProxy::setRequestObserver(nullptr);
  const double perSwipe = figures.seconds / figures.swipes, perCurl = curlPictures / (10.0 * rounds);
  std::printf("%d pictures swiped through, %d passes\n", kPictures, rounds);
  std::printf("requests per swipe         %8d at most (goal <= 2: the current page and one neighbour)\n",
              figures.mostRequests);
  std::printf("swipe to picture shown     %8.2f ms  curl, one picture %.2f ms  ratio curl/ours %.2f\n",
              perSwipe * 1000, perCurl * 1000, perCurl / perSwipe);
  std::printf("temporary files            %8d at most (goal <= 3)\n", figures.mostTempFolders);
  std::printf("peak resident memory       %8ld KiB after pass 1, %ld KiB after pass %d\n", firstPassPeak,
              benchsupport::peakResidentKiB(), rounds);

  loop.reset();
  platform::NetworkThread::stopShared();
  return 0;
}
