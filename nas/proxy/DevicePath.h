// devicePathFor: the path under which the device's file service knows a
// local entry path: "/" stays "/"; otherwise one leading "/" is dropped, the
// rest percent-encoded as one component ("/" inside becomes "%2F") and one
// "/" put in front.
#ifndef NAS_PROXY_DEVICEPATH_H_
#define NAS_PROXY_DEVICEPATH_H_

#include <string>

std::string devicePathFor(const std::string& path);

#endif  // NAS_PROXY_DEVICEPATH_H_
