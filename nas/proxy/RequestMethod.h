// RequestMethod: the methods a local request may carry as the cache, the
// forwarding and the server's checks tell them apart. libevhtp's method
// numbers are read in one place (requestMethodOf); everything past GET,
// POST and PUT, a detached request included, is kOther.
#ifndef NAS_PROXY_REQUESTMETHOD_H_
#define NAS_PROXY_REQUESTMETHOD_H_

enum class RequestMethod { kGet, kPost, kPut, kOther };

// htpMethod: libevhtp's htp_method of a request.
RequestMethod requestMethodOf(int htpMethod);
// "GET", "POST", "PUT", or "?" for any other.
const char* methodName(RequestMethod method);

#endif  // NAS_PROXY_REQUESTMETHOD_H_
