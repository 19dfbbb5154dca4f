// BufferedURLConnection against curl, both fetching a 50 KB listing from the
// same nginx on loopback in the same run: 2000 fetches with 6 in flight
// against `curl --parallel --parallel-max 6` over the same URL list. Each
// whole body is handed over and its size checked. Reports our rate, curl's
// and the ratio.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/MainLoop.h"
#include "platform/Url.h"
#include "curl_rate.h"
#include "support/http_probe.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "ui-common/BufferedURLConnection.h"

namespace {

constexpr std::size_t kListingBytes = 50 * 1024;
constexpr int kRequests = 2000;
constexpr int kInFlight = 6;
constexpr double kPatienceSeconds = 600;

struct Peer {
  Peer() : nginx(testsupport::benchmarkNginxOptions()) {
    loop = platform::MainLoop::create();
    ok = nginx.start();
    if (ok) nginx.writeGeneratedFile("listing.json", kListingBytes);
  }
  std::shared_ptr<platform::MainLoop> loop;
  testsupport::NginxServer nginx;
  testsupport::TempDir scratch;
  bool ok = false;
};

Peer& peer() {
  static Peer p;
  return p;
}

// Starts the next fetch each time one ends, until kRequests were made.
class Fetcher : public uicommon::BufferedConnectionDelegate,
                public std::enable_shared_from_this<Fetcher> {
 public:
  explicit Fetcher(std::string url) : url_(std::move(url)) {}

  void startOne() {
    ++started;
    auto c = uicommon::BufferedURLConnection::start(platform::UrlRequest(*platform::Url::parse(url_)), "", "",
                                                    shared_from_this());
    if (!c) {
      ++finished;
      good = false;
    }
  }
  void bufferedConnectionReceivedData(uicommon::BufferedURLConnection& c,
                                      const std::optional<std::string>& data) override {
    good = good && c.status() == 200 && data && data->size() == kListingBytes;
    next();
  }
  void bufferedConnectionDidFail(uicommon::BufferedURLConnection&, const platform::UrlError&) override {
    good = false;
    next();
  }

  int started = 0;
  int finished = 0;
  bool good = true;

 private:
  void next() {
    ++finished;
    if (started < kRequests) startOne();
  }
  const std::string url_;
};

// True when every fetch brought the whole listing with a 200.
bool fetchMany(const std::string& url) {
  auto fetcher = std::make_shared<Fetcher>(url);
  for (int i = 0; i < kInFlight; ++i) fetcher->startOne();
  return peer().loop->runUntil([&] { return fetcher->finished == kRequests; }, kPatienceSeconds) && fetcher->good;
}

void BM_BufferedListingSixInFlight(benchmark::State& state) {
  Peer& p = peer();
  if (!p.ok) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string url = p.nginx.httpUrl("/listing.json");
  runParallelAgainstCurl(state, [&] { return fetchMany(url); }, url, kRequests, kInFlight, p.scratch.path());
}
BENCHMARK(BM_BufferedListingSixInFlight)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
