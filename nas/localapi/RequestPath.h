// normalizePath: the cache key of a local request path. The path is
// percent-decoded, every "//" becomes "/", one trailing "/" goes and a
// leading "/" is put in front; the empty path and "/" give "/". The
// forwarded request itself always keeps the path as received.
#ifndef NAS_LOCALAPI_REQUESTPATH_H_
#define NAS_LOCALAPI_REQUESTPATH_H_

#include <string>

std::string normalizePath(const std::string& path);
// The name column of an entry: the path from its last "/" on, the "/"
// included ("/Disk1/Photos/a.jpg" gives "/a.jpg").
std::string lastPathComponent(const std::string& path);

#endif  // NAS_LOCALAPI_REQUESTPATH_H_
