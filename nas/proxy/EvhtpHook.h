// asHook: a typed hook function as libevhtp's generic hook pointer.
// libevhtp stores every hook as one pointer type and calls it with the
// hook's own signature; the detour through void(*)() says so to the compiler.
#ifndef NAS_PROXY_EVHTPHOOK_H_
#define NAS_PROXY_EVHTPHOOK_H_

#include <evhtp/evhtp.h>

template <class Function>
evhtp_hook asHook(Function* function) {
  return reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(function));
}

#endif  // NAS_PROXY_EVHTPHOOK_H_
