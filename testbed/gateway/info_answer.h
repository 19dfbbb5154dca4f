// The gateway's identity as its LAN forward answers it to a storage-device
// search: GET /info with the cookie SERVICE=VERIFY (no GC_ID) gets 200 and
// a JSON object {"mac", "version", "stelvane"}.
//
// By default "mac" is 02:00:00:00:<id as 4 hex bytes>, "version" the
// gateway's major.minor and "stelvane" true. The configuration's "info"
// object replaces members exactly as it holds them (a member set to null is
// left out, any other type stays that type), so tests can answer wrong
// types on purpose.
#ifndef TESTBED_GATEWAY_INFO_ANSWER_H_
#define TESTBED_GATEWAY_INFO_ANSWER_H_

#include "forward_server.h"
#include "http_head.h"
#include "proxy.h"
#include "wire_text.h"

namespace gateway {

bool isInfoRequest(const testbed::HttpHead& head, const testbed::NameValues& cookies);
testbed::Route infoRoute(const GatewayConfig& config);

}  // namespace gateway

#endif  // TESTBED_GATEWAY_INFO_ANSWER_H_
