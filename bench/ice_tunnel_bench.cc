// TCP over the ICE tunnel's datagrams, through a UDP socket pair to the
// simulated gateway whose kernel terminates the streams (device type 2):
// download and upload throughput, plain and sealed, each beside the
// transport's own limit measured in the same run: a plain UDP socket pair
// on loopback moving the same bytes in datagrams of the same size with the
// same window (the stream's, ConnectionTCPOverUDP::kDefaultWindow bytes in
// flight, acknowledged by the receiver); the
// kernel's TCP to the same device program is shown for context. Then the
// same transfers with 1 % loss and 30 ms delay injected by the gateway,
// beside the same tunnel unimpaired. X25519 agreement and AES-128-CBC at
// 1.4 KB records beside OpenSSL. Heap allocations per datagram (all of the
// process, malloc and operator new) on the receive path (download) and the
// send path (upload). Downloads ask the device for /stream/<n>, which it
// makes as the reader drains: with /bytes/<n> it makes all 32 MiB before the
// first byte leaves, which both TCP figures would carry as dead time. Needs
// root (the gateway's namespace).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreRegistration.h"
#include "core/net/Connection.h"
#include "core/net/ConnectionEventHandler.h"
#include "core/runtime/GlobalEnv.h"
#include "support/datagram_tunnel.h"
#include "support/gateway_datagram.h"
#include "support/homenet.h"
#include "core/tunnel/ice/ConnectionTCPOverUDP.h"
#include "core/tunnel/ice/KeyAgreement.h"
#include "core/tunnel/ice/TunnelCipher.h"
#include "process_cpu.h"

// Every allocation of the process counts while counting is on; operator
// new allocates through malloc.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};
void countAllocation() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t size) {
  countAllocation();
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  countAllocation();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
  countAllocation();
  return __libc_realloc(p, size);
}

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::DatagramGatewayOptions;
using testsupport::GatewayDatagram;

constexpr std::size_t kMss = 1414;
constexpr std::size_t kSegmentDatagram = 1 + 4 + 20 + kMss;  // 255, address, header, payload
constexpr std::size_t kWindow = ConnectionTCPOverUDP::kDefaultWindow;
constexpr std::size_t kBytes = 32u << 20;
constexpr std::size_t kImpairedBytes = 1u << 20;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Counts a stream's bytes and tells when it ended.
class Sink : public ConnectionEventHandler {
 public:
  void error(std::string) override { end(false); }
  void disconnected() override { end(true); }
  void connected() override {}
  void dataReceived(const char*, int length) override { bytes_ += static_cast<std::size_t>(length); }
  // True when the stream ended cleanly with at least `bytes` bytes.
  bool wait(std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(300), [&] { return ended_; });
    return ended_ && clean_ && bytes_ >= bytes;
  }

 private:
  void end(bool clean) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    clean_ = clean;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> bytes_{0};
  bool ended_ = false;
  bool clean_ = false;
};

std::string getRequest(std::size_t size) {
  return "GET /stream/" + std::to_string(size) + " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n";
}

std::string postRequest(const std::string& body) {
  return "POST /echo HTTP/1.1\r\nHost: d\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One gateway, plain or sealed, with the client's tunnel to it.
struct Gateway {
  GatewayDatagram gateway;
  std::shared_ptr<testsupport::DatagramTestTunnel> tunnel;
  std::shared_ptr<testsupport::UdpDatagramPath> path;
  testsupport::DatagramDevice device;

  bool start(bool sealed) {
    DatagramGatewayOptions options;
    options.keyPresent = sealed;
    if (!gateway.start(options)) return false;
    tunnel = testsupport::openTunnelToGateway(gateway, options.version, &path);
    if (!tunnel || tunnel->encrypting() != sealed) return false;
    device = gateway.devices().at(0);
    return true;
  }
  // What one request through the tunnel took.
  struct Transfer {
    double seconds = -1;  // negative on failure
    std::uint64_t datagrams = 0;  // those the path sent and received
    double peerShare = 0;  // the busiest peer thread's share of a core meanwhile
    std::string peerName;  // its program (the gateway or the device)
    double ownShare = 0;  // this process's
  };
  // One request whose answer holds at least `answer` bytes.
  Transfer transfer(const std::string& request, std::size_t answer) {
    auto sink = std::make_shared<Sink>();
    std::shared_ptr<Connection> c = ConnectionFactory::instance().Create("ice", tunnel);
    c->setEventHandler(sink);
    const std::uint64_t before = path->datagramsSent() + path->datagramsReceived();
    allocations = 0;
    counting = true;
    const benchsupport::BusiestPeer peer;
    const double ownBefore = benchsupport::ownCpuSeconds();
    Clock::time_point start = Clock::now();
    c->connect(device.address, std::to_string(device.port), 0);
    c->write(request.data(), static_cast<int>(request.size()));
    bool ok = sink->wait(answer);
    Transfer done;
    const double elapsed = seconds(start);
    done.peerShare = peer.share(&done.peerName);
    done.ownShare = (benchsupport::ownCpuSeconds() - ownBefore) / elapsed;
    counting = false;
    done.datagrams = path->datagramsSent() + path->datagramsReceived() - before;
    c->close();
    if (ok) done.seconds = elapsed;
    return done;
  }
};

std::map<bool, std::unique_ptr<Gateway>> gateways;

Gateway* gatewayFor(bool sealed) {
  std::unique_ptr<Gateway>& g = gateways[sealed];
  if (!g) {
    g.reset(new Gateway());
    if (!g->start(sealed)) g.reset();
  }
  return g.get();
}

// The kernel's TCP to the device program on loopback: seconds, or negative.
double kernelTransfer(int port, const std::string& request, std::size_t answer) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Clock::time_point start = Clock::now();
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < request.size();) {
      ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::vector<char> buffer(1 << 16);
  std::size_t got = 0;
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) got += static_cast<std::size_t>(n);
  double elapsed = seconds(start);
  writer.join();
  close(fd);
  return got >= answer ? elapsed : -1;
}

// A connected UDP socket on loopback.
int udpSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  return fd;
}

void connectTo(int fd, int other) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

// The UDP socket pair: `bytes` of payload in datagrams of `size` bytes
// (each carrying kMss of payload), at most kWindow payload bytes in flight,
// the receiver acknowledging every 16 datagrams. Seconds, or negative.
double udpTransfer(std::size_t bytes, std::size_t size) {
  const int a = udpSocket();
  const int b = udpSocket();
  connectTo(a, b);
  connectTo(b, a);
  const std::size_t datagrams = (bytes + kMss - 1) / kMss;
  const std::size_t window = kWindow / kMss;
  constexpr std::size_t kAckEvery = 16;
  std::atomic<bool> ok{true};
  Clock::time_point start = Clock::now();
  std::thread receiver([&] {
    std::vector<char> buffer(size);
    for (std::size_t got = 0; got < datagrams;) {
      pollfd p{b, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1 || recv(b, buffer.data(), buffer.size(), 0) != static_cast<ssize_t>(size)) {
        ok = false;
        return;
      }
      if (++got % kAckEvery == 0 || got == datagrams) send(b, "a", 1, 0);
    }
  });
  std::vector<char> datagram(size, 'x');
  std::size_t acked = 0;
  char ack;
  for (std::size_t sent = 0; sent < datagrams && ok; ++sent) {
    while (sent - acked >= window && ok) {
      pollfd p{a, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1 || recv(a, &ack, 1, 0) != 1) ok = false;
      acked += kAckEvery;
    }
    send(a, datagram.data(), datagram.size(), 0);
  }
  receiver.join();
  double elapsed = seconds(start);
  close(a);
  close(b);
  return ok ? elapsed : -1;
}

std::size_t datagramSize(bool sealed) {
  return sealed ? 1 + tunnel_cipher_encrypted_size(kSegmentDatagram) : kSegmentDatagram;
}

// Arg 0: plain/sealed; arg 1: download (0) or upload (1).
void BM_TunnelThroughput(benchmark::State& state) {
  const bool sealed = state.range(0) != 0;
  const bool upload = state.range(1) != 0;
  Gateway* g = gatewayFor(sealed);
  if (g == nullptr) return state.SkipWithError("gateway did not start (root needed)");
  const std::string body = upload ? testsupport::HomeNet::patternBytes(0, kBytes) : std::string();
  const std::string request = upload ? postRequest(body) : getRequest(kBytes);
  double ours = 0, udp = 0, kernel = 0, peerShare = 0, ownShare = 0;
  std::string peerName;
  std::uint64_t datagrams = 0, allocs = 0;
  for (auto _ : state) {
    const Gateway::Transfer done = g->transfer(request, kBytes);
    const double t = done.seconds;
    if (t < 0) return state.SkipWithError("transfer through the tunnel failed");
    if (done.peerShare > peerShare) peerName = done.peerName;
    peerShare = std::max(peerShare, done.peerShare);
    ownShare = std::max(ownShare, done.ownShare);
    allocs += allocations;
    datagrams += done.datagrams;
    ours += t;
    // Upload through /echo moves the bytes both ways; so does the peer.
    double u = udpTransfer(kBytes, datagramSize(sealed));
    if (upload) u += udpTransfer(kBytes, datagramSize(sealed));
    double k = kernelTransfer(g->device.port, request, kBytes);
    if (u < 0 || k < 0) return state.SkipWithError("peer transfer failed");
    udp += u;
    kernel += k;
    state.SetIterationTime(t);
  }
  const double mib = static_cast<double>(kBytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["MiB/s"] = mib / ours;
  state.counters["udp_pair_MiB/s"] = mib / udp;
  state.counters["ratio_vs_udp_pair"] = udp / ours;
  state.counters["kernel_tcp_MiB/s"] = mib / kernel;
  state.counters["allocs_per_datagram"] = static_cast<double>(allocs) / static_cast<double>(datagrams);
  // A row whose busiest peer thread is near a full core measures the peer.
  state.counters["busiest_peer_thread"] = peerShare;
  state.counters["ours_cpu"] = ownShare;
  state.SetLabel(std::string(sealed ? "sealed " : "plain ") + (upload ? "upload" : "download") + ", busiest peer " +
                 peerName);
}
BENCHMARK(BM_TunnelThroughput)
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1 % loss, 30 ms delay each way: beside the same transfer unimpaired, and
// the loss bound of a Reno-style sender (MSS / RTT * 1.22 / sqrt(loss)).
void BM_TunnelThroughputImpaired(benchmark::State& state) {
  const bool sealed = state.range(0) != 0;
  const bool upload = state.range(1) != 0;
  Gateway* g = gatewayFor(sealed);
  if (g == nullptr) return state.SkipWithError("gateway did not start (root needed)");
  const std::string body = upload ? testsupport::HomeNet::patternBytes(0, kImpairedBytes) : std::string();
  const std::string request = upload ? postRequest(body) : getRequest(kImpairedBytes);
  testsupport::DatagramImpairment impaired;
  impaired.lossPercent = 1;
  impaired.delayMs = 30;
  double ours = 0, clean = 0;
  for (auto _ : state) {
    // The peers' shares are not shown: the impairment sets the pace.
    g->gateway.setImpairment(testsupport::DatagramImpairment());
    const double c = g->transfer(request, kImpairedBytes).seconds;
    g->gateway.setImpairment(impaired);
    const double t = g->transfer(request, kImpairedBytes).seconds;
    g->gateway.setImpairment(testsupport::DatagramImpairment());
    if (t < 0 || c < 0) return state.SkipWithError("transfer through the tunnel failed");
    ours += t;
    clean += c;
    state.SetIterationTime(t);
  }
  const double mib = static_cast<double>(kImpairedBytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["MiB/s"] = mib / ours;
  state.counters["unimpaired_MiB/s"] = mib / clean;
  state.counters["reno_bound_MiB/s"] = kMss / 0.060 * 1.22 / std::sqrt(0.01) / (1 << 20);
  state.SetLabel(std::string(sealed ? "sealed " : "plain ") + (upload ? "upload" : "download") +
                 ", 1 % loss, 30 ms");
}
BENCHMARK(BM_TunnelThroughputImpaired)
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// OpenSSL's X25519 derivation of the same shared secret.
void opensslAgree(const std::uint8_t secret[32], const std::uint8_t peer[32], std::uint8_t out[32]) {
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32);
  EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  std::size_t length = 32;
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, theirs);
  EVP_PKEY_derive(ctx, out, &length);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(mine);
  EVP_PKEY_free(theirs);
}

void BM_X25519Agreement(benchmark::State& state) {
  std::uint8_t secret[32], peer[32] = {9}, out[32];
  for (int i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
  constexpr int kRounds = 200;
  TunnelCipher* cipher = tunnel_cipher_new();
  double ours = 0, tunnel = 0, openssl = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) curve25519_scalarmult(out, secret, peer), peer[1] = out[1];
    ours += seconds(start);
    // What a tunnel does with the gateway's key: agreement and AES key.
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) tunnel_cipher_set_peer_key(cipher, peer), peer[1] ^= 1;
    tunnel += seconds(start);
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) opensslAgree(secret, peer, out), peer[1] = out[1];
    openssl += seconds(start);
    benchmark::DoNotOptimize(out);
  }
  tunnel_cipher_free(cipher);
  const double n = static_cast<double>(state.iterations()) * kRounds;
  state.counters["us"] = ours / n * 1e6;
  state.counters["tunnel_us"] = tunnel / n * 1e6;
  state.counters["openssl_us"] = openssl / n * 1e6;
  state.counters["ratio_vs_openssl"] = ours / openssl;
  state.counters["tunnel_ratio_vs_openssl"] = tunnel / openssl;
}
BENCHMARK(BM_X25519Agreement)->Iterations(5);

// Records of 1400 bytes sealed and opened, beside OpenSSL's AES-128-CBC of
// the same records; MB/s of plaintext.
void BM_RecordCipher(benchmark::State& state) {
  constexpr std::size_t kRecord = 1400;
  constexpr int kRecords = 20000;
  TunnelCipher* cipher = tunnel_cipher_new();
  const std::uint8_t peer[32] = {9};
  tunnel_cipher_set_peer_key(cipher, peer);
  std::vector<std::uint8_t> plain(kRecord, 'p'), sealed(kRecord + 48), opened(kRecord + 48);
  const std::uint8_t key[16] = {1}, iv[16] = {2};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  double seal = 0, open = 0, openssl = 0;
  std::size_t length = 0, openedLength = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      tunnel_cipher_crypt(cipher, TUNNEL_CIPHER_ENCRYPT, plain.data(), kRecord, sealed.data(), sealed.size(),
                          &length);
    }
    seal += seconds(start);
    start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      tunnel_cipher_crypt(cipher, TUNNEL_CIPHER_DECRYPT, sealed.data(), length, opened.data(), opened.size(),
                          &openedLength);
    }
    open += seconds(start);
    start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      int n = 0, tail = 0;
      EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, 1);
      EVP_CipherUpdate(ctx, sealed.data(), &n, plain.data(), static_cast<int>(kRecord));
      EVP_CipherFinal_ex(ctx, sealed.data() + n, &tail);
    }
    openssl += seconds(start);
    if (openedLength != kRecord) return state.SkipWithError("record did not open");
  }
  EVP_CIPHER_CTX_free(ctx);
  tunnel_cipher_free(cipher);
  const double mb = static_cast<double>(kRecord) * kRecords * static_cast<double>(state.iterations()) / 1e6;
  state.counters["seal_MB/s"] = mb / seal;
  state.counters["open_MB/s"] = mb / open;
  state.counters["openssl_seal_MB/s"] = mb / openssl;
  state.counters["ratio_seal_vs_openssl"] = openssl / seal;
}
BENCHMARK(BM_RecordCipher)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  createCoreRuntime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& g : gateways) {
    if (!g.second) continue;
    g.second->tunnel->close();
    g.second->tunnel.reset();
    g.second->path.reset();
    g.second->gateway.stop();
  }
  gateways.clear();
  GlobalEnv::destroy();
  return 0;
}
