// STUN messages built and validated per second: a connectivity-check
// Binding request with USERNAME, PRIORITY, ICE-CONTROLLING,
// MESSAGE-INTEGRITY and FINGERPRINT is finished by one agent and validated
// by another (length check, FINGERPRINT, USERNAME lookup, HMAC, unknown
// attributes).
//
// Named peer: the cryptographic floor of that work done by OpenSSL, its
// HMAC-SHA1 plus boost's CRC-32, each twice (once to build, once to check)
// over the same bytes. The ratio printed at the end says how close the
// whole pipeline, and the library's integrity and FINGERPRINT entry points
// alone, come to that floor.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/crc.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tarnwick/stun/debug.h"
#include "tarnwick/stun/stunagent.h"
#include "tarnwick/stun/stunhmac.h"
#include "tarnwick/stun/usages/ice.h"

namespace {

const uint8_t kUser[] = "aBcDeFgH:iJkLmNoP";
const uint8_t kPass[] = "0123456789abcdefghijkl";

bool validater(StunAgent*, StunMessage*, uint8_t*, uint16_t, uint8_t** password,
               size_t* password_len, void*) {
  *password = const_cast<uint8_t*>(kPass);
  *password_len = sizeof(kPass) - 1;
  return true;
}

struct Agents {
  StunAgent client, server;
  Agents() {
    unsigned int flags =
        STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT;
    stun_agent_init(&client, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, flags);
    stun_agent_init(&server, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, flags);
  }
  size_t build(uint8_t* buf, size_t size, StunMessage* msg) {
    return stun_usage_ice_conncheck_create(&client, msg, buf, size, kUser, sizeof(kUser) - 1,
                                           kPass, sizeof(kPass) - 1, true, true, 0x6E0001FF,
                                           0x932FF9B151263B36ull, nullptr,
                                           STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
  }
};

void BM_StunBuildAndValidate(benchmark::State& state) {
  Agents a;
  uint8_t buf[128];
  for (auto _ : state) {
    StunMessage msg, rx;
    size_t len = a.build(buf, sizeof(buf), &msg);
    StunValidationStatus st = stun_agent_validate(&a.server, &rx, buf, len, validater, nullptr);
    if (len == 0 || st != STUN_VALIDATION_SUCCESS) state.SkipWithError("message did not validate");
    // The request is never answered here: free its saved id.
    StunTransactionId id;
    stun_message_id(&msg, id);
    stun_agent_forget_transaction(&a.client, id);
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StunBuildAndValidate);

// Offsets of MESSAGE-INTEGRITY and FINGERPRINT in one sample message.
struct Sample {
  std::vector<uint8_t> bytes;
  size_t mi_offset = 0, fp_offset = 0;
  Sample() {
    Agents a;
    uint8_t buf[128];
    StunMessage msg;
    size_t len = a.build(buf, sizeof(buf), &msg);
    bytes.assign(buf, buf + len);
    fp_offset = len - 8;
    mi_offset = fp_offset - 24;
  }
};

void BM_PeerOpenSslHmacAndBoostCrc(benchmark::State& state) {
  Sample s;
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; side++) {
      HMAC(EVP_sha1(), kPass, sizeof(kPass) - 1, s.bytes.data(), s.mi_offset, mac, &mac_len);
      boost::crc_32_type crc;
      crc.process_bytes(s.bytes.data(), s.fp_offset);
      benchmark::DoNotOptimize(crc.checksum());
      benchmark::DoNotOptimize(mac);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerOpenSslHmacAndBoostCrc);

// The same floor through the library's integrity and FINGERPRINT functions.
void BM_LibraryIntegrityAndFingerprint(benchmark::State& state) {
  Sample s;
  uint8_t mac[20];
  uint16_t hashed_length = static_cast<uint16_t>(s.mi_offset + 24 - 20);
  for (auto _ : state) {
    for (int side = 0; side < 2; side++) {
      if (!stun_sha1(s.bytes.data(), s.mi_offset, hashed_length, false, kPass, sizeof(kPass) - 1,
                     mac)) {
        state.SkipWithError("HMAC failed");
      }
      benchmark::DoNotOptimize(stun_fingerprint(s.bytes.data(), s.fp_offset, false));
      benchmark::DoNotOptimize(mac);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibraryIntegrityAndFingerprint);

// Prints, after the table, each rate as a ratio to the named peer's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double peer = rates_["BM_PeerOpenSslHmacAndBoostCrc"];
    if (peer <= 0) return;
    for (const auto& [name, rate] : rates_) {
      std::printf("%-32s %12.0f messages/s  ratio to peer %.2f\n", name.c_str(), rate, rate / peer);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  stun_debug_disable();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
