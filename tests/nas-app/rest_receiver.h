// What a REST request's receiver was handed, for the REST client's tests.
#ifndef TESTS_NAS_APP_REST_RECEIVER_H_
#define TESTS_NAS_APP_REST_RECEIVER_H_

#include <any>
#include <memory>

#include "nas-app/transfer/REST.h"

struct Received {
  int calls = 0;
  REST::Reply result;
  std::any param;
};

// A callback that records into `into`.
inline REST::Callback recordInto(const std::shared_ptr<Received>& into) {
  return [into](const REST::Reply& result, const std::any& param) {
    ++into->calls;
    into->result = result;
    into->param = param;
  };
}

#endif  // TESTS_NAS_APP_REST_RECEIVER_H_
