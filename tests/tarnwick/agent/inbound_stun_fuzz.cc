// Feeds arbitrary datagrams to the agent's inbound STUN handling, as they
// would arrive on a host candidate's socket, in every compatibility mode,
// from the known remote candidate or from an unknown source, and to an agent
// that does not know its peer yet (early checks). The first byte picks the
// agent, the source and whether the header's length field and magic cookie
// are set right (so that most inputs reach the checks); the rest is the
// datagram.
#include <cstdint>
#include <cstring>
#include <vector>

#include "agent/agent_priv.h"
#include "agent/conncheck.h"
#include "agent/inbound_stun.h"
#include "tarnwick/stun/debug.h"
#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

namespace {

struct Target {
  TarnAgent* agent;
  unsigned stream;
};

Target make_target(TarnCompatibility compat, bool with_peer) {
  Target t;
  t.agent = tarn_agent_new(nullptr, compat);
  tarn_agent_add_local_address(t.agent, "127.0.0.1");
  t.stream = tarn_agent_add_stream(t.agent, 1);
  tarn_agent_gather_candidates(t.agent, t.stream);
  tarn_agent_set_remote_credentials(t.agent, t.stream, "peer", "peerpasswordpeerpassword");
  if (with_peer) {
    TarnCandidate* remote = tarn_candidate_new(TARN_CANDIDATE_TYPE_HOST);
    tarn_address_set_from_string(&remote->addr, "127.0.0.1");
    tarn_address_set_port(&remote->addr, 9);
    remote->priority = 1000;
    unsigned char name[32] = {1, 2, 3};
    remote->username = g_base64_encode(name, sizeof(name));
    remote->password = g_base64_encode(name, 16);
    strcpy(remote->foundation, "1");
    GSList* list = g_slist_append(nullptr, remote);
    tarn_agent_set_remote_candidates(t.agent, t.stream, 1, list);
    tarn_candidate_free(remote);
    g_slist_free(list);
  }
  return t;
}

// The agents live for the whole run and are freed at exit.
struct Targets {
  std::vector<Target> all;
  Targets() {
    for (int compat = TARN_COMPATIBILITY_RFC5245; compat <= TARN_COMPATIBILITY_OC2007R2; compat++)
      all.push_back(make_target(static_cast<TarnCompatibility>(compat), true));
    all.push_back(make_target(TARN_COMPATIBILITY_GOOGLE, false));
    all.push_back(make_target(TARN_COMPATIBILITY_RFC5245, false));
  }
  ~Targets() {
    for (Target& t : all) {
      tarn_agent_free(t.agent);
      g_free(t.agent);
    }
  }
};

std::vector<Target>& targets() {
  static Targets targets;
  return targets.all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input is malformed somewhere: its diagnostics would flood the log.
  static const bool muted = (stun_debug_disable(), true);
  (void)muted;
  if (size < 1 || size > 1500 + 1) return 0;
  std::vector<Target>& all = targets();
  const Target& t = all[data[0] % all.size()];
  TarnAddress from;
  tarn_address_init(&from);
  tarn_address_set_from_string(&from, "127.0.0.1");
  tarn_address_set_port(&from, (data[0] & 0x80) ? 10 : 9);
  std::vector<char> buf(data + 1, data + size);
  if ((data[0] & 0x40) && buf.size() >= 20 && (buf.size() - 20) % 4 == 0) {
    size_t attributes = buf.size() - 20;
    buf[0] = static_cast<char>(buf[0] & 0x3F);
    buf[2] = static_cast<char>(attributes >> 8);
    buf[3] = static_cast<char>(attributes & 0xFF);
    const unsigned char cookie[4] = {0x21, 0x12, 0xA4, 0x42};
    memcpy(&buf[4], cookie, sizeof(cookie));
  }
  agent_lock();
  Stream* stream;
  Component* component;
  if (agent_find_component(t.agent, t.stream, 1, &stream, &component) &&
      component->sockets != nullptr && !buf.empty()) {
    TarnSocket* socket = static_cast<TarnSocket*>(component->sockets->data);
    bool aligned = t.agent->compatibility != TARN_COMPATIBILITY_OC2007 &&
                   t.agent->compatibility != TARN_COMPATIBILITY_OC2007R2;
    if (stun_message_validate_buffer_length(reinterpret_cast<uint8_t*>(buf.data()), buf.size(),
                                            aligned) == static_cast<int>(buf.size())) {
      conn_check_handle_inbound_stun(t.agent, stream, component, socket, &from, buf.data(),
                                     static_cast<unsigned>(buf.size()));
    }
  }
  agent_unlock();
  return 0;
}
