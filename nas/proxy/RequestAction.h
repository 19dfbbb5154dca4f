// RequestAction: the device's action words as the cache's dispatch and the
// forwarding's retry rule read them from the query argument "action",
// compared exactly as sent (case-sensitive). An absent word is a read; a
// word the cache does not know is kOther and goes to the device unchanged.
#ifndef NAS_PROXY_REQUESTACTION_H_
#define NAS_PROXY_REQUESTACTION_H_

enum class RequestAction {
  kRead,
  kThumbnail,
  kProps,
  kStatvfs,
  kCreate,
  kWrite,
  kRename,
  kMkDir,
  kUnlink,
  kRmDir,
  kOther,
};

// word: the value of "action", null when the request has none.
RequestAction requestActionOf(const char* word);

#endif  // NAS_PROXY_REQUESTACTION_H_
