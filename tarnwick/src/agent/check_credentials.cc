#include "agent/check_credentials.h"

#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

namespace {

const size_t kMaxUsername = 514;
// Two username parts of the WLM2009 modes together.
const size_t kMaxWlmParts = 510;

bool is_wlm(TarnAgent* agent) {
  return agent->compatibility == TARN_COMPATIBILITY_WLM2009 ||
         agent->compatibility == TARN_COMPATIBILITY_OC2007R2;
}

void pad_to_four(std::string* s) {
  while (s->size() % 4 != 0) s->push_back('\0');
}

}  // namespace

// Modes whose checks carry roles and whose triggered checks re-nominate.
bool is_standard(TarnAgent* agent) {
  return agent->compatibility == TARN_COMPATIBILITY_RFC5245 || is_wlm(agent);
}

std::string decode_base64(const char* text) {
  size_t len = 0;
  unsigned char* bytes = g_base64_decode(text, &len);
  std::string out(reinterpret_cast<char*>(bytes), len);
  g_free(bytes);
  return out;
}

// The username part a side contributes: its candidate's username or, without
// one, the stream's ufrag of that side.
std::string username_part(Stream* stream, TarnCandidate* candidate, bool local) {
  if (candidate != nullptr && candidate->username != nullptr) return candidate->username;
  return local ? stream->local_ufrag : stream->remote_ufrag;
}

// The check username; outgoing puts the remote part first. Empty when it
// cannot be built within the mode's limit.
std::string compose_username(TarnAgent* agent, Stream* stream, unsigned int component_id,
                             TarnCandidate* local, TarnCandidate* remote, bool outgoing) {
  std::string lpart = username_part(stream, local, true);
  std::string rpart = username_part(stream, remote, false);
  const std::string& first = outgoing ? rpart : lpart;
  const std::string& second = outgoing ? lpart : rpart;
  std::string out;
  if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE) {
    out = first + second;
  } else if (is_wlm(agent)) {
    if (first.size() + second.size() > kMaxWlmParts) return "";
    out = first + ":" + second;
    pad_to_four(&out);
  } else if (agent_is_msn(agent)) {
    std::string id = std::to_string(component_id);
    out = decode_base64(first.c_str()) + ":" + id + ":" + decode_base64(second.c_str()) + ":" + id;
    pad_to_four(&out);
  } else {
    out = first + ":" + second;
  }
  if (out.size() > kMaxUsername || first.empty() || second.empty()) return "";
  return out;
}

std::string outgoing_password(TarnAgent* agent, Stream* stream, TarnCandidate* remote) {
  if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE) return "";
  std::string password = (remote != nullptr && remote->password != nullptr)
                             ? remote->password
                             : stream->remote_password;
  if (agent_is_msn(agent)) return decode_base64(password.c_str());
  return password;
}

uint32_t check_priority(TarnCandidate* local) {
  return (110u << 24) + (1u << 8) + (256 - local->component_id);
}
