// A minimal answering side for usage tests: takes a request's bytes and
// builds a success or error response to it with the attributes a test adds.
#ifndef TESTS_TARNWICK_STUN_USAGES_USAGE_TEST_SUPPORT_H_
#define TESTS_TARNWICK_STUN_USAGES_USAGE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tarnwick/stun/stunagent.h"
#include "tarnwick/stun/stun_test_support.h"

namespace stuntest {

struct Responder {
  StunAgent agent;
  StunMessage request;
  std::vector<uint8_t> request_bytes;
  std::vector<uint8_t> buf = std::vector<uint8_t>(STUN_REQUEST_BUFFER_SIZE);
  StunMessage response;

  explicit Responder(StunCompatibility compat, unsigned int flags = 0) {
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, compat,
                    flags | STUN_AGENT_USAGE_IGNORE_CREDENTIALS);
  }

  // Validates the request; then builds a response (code 0) or an error
  // response, lets add() append attributes and finishes it with key.
  bool answer(const uint8_t* req, size_t len, int code,
              const std::function<void(StunMessage*)>& add, const char* key = nullptr) {
    request_bytes.assign(req, req + len);
    if (stun_agent_validate(&agent, &request, request_bytes.data(), len, nullptr, nullptr) !=
        STUN_VALIDATION_SUCCESS) {
      return false;
    }
    bool ok = code == 0 ? stun_agent_init_response(&agent, &response, buf.data(), buf.size(),
                                                   &request)
                        : stun_agent_init_error(&agent, &response, buf.data(), buf.size(),
                                                &request, static_cast<StunError>(code));
    if (!ok) return false;
    if (add) add(&response);
    size_t klen = key ? strlen(key) : 0;
    return stun_agent_finish_message(&agent, &response, reinterpret_cast<const uint8_t*>(key),
                                     klen) > 0;
  }
  size_t length() const { return stun_message_length(&response); }
};

}  // namespace stuntest

#endif  // TESTS_TARNWICK_STUN_USAGES_USAGE_TEST_SUPPORT_H_
