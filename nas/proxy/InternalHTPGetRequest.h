// InternalHTPGetRequest: a request the cache makes on its own account (a
// properties query, a read of a byte range) and hands to the forwarding
// code, which reads it exactly like a local request. It lives only in
// memory: its reply operations do nothing, except that body pieces and the
// local connection's events pass through to the inner request a streaming
// read serves.
//
// Invariants: never attached to a server request; the inner request, when
// given, is released (its callbacks reset to no-ops) after the first error
// or finished event passed through, or on destruction.
//
// Threads: event-loop thread only.
#ifndef NAS_PROXY_INTERNALHTPGETREQUEST_H_
#define NAS_PROXY_INTERNALHTPGETREQUEST_H_

#include <map>
#include <memory>
#include <string>

#include "nas/proxy/EvHTPRequest.h"

class InternalHTPGetRequest : public EvHTPRequest {
 public:
  InternalHTPGetRequest();
  explicit InternalHTPGetRequest(std::shared_ptr<EvHTPRequest> inner);
  ~InternalHTPGetRequest() override;

  void setErrorCallback(ErrorCallback callback) override;
  void setFinishedCallback(FinishedCallback callback) override;
  void addReplyHeader(const std::string& name, const std::string& value) override;
  void appendReplyBody(const void* data, std::size_t length) override;
  void sendReply(unsigned status) override;
  void startStreamedReply(unsigned status) override;
  void sendReplyData(const void* data, std::size_t length) override;
  void endStreamedReply() override;
  const char* getHeader(const char* name) override;
  void forEachHeader(const HeaderVisitor& visitor) override;
  const char* getQueryArgument(const char* name) override;
  RequestMethod getMethod() override;
  const char* getPath() override;
  const char* getRawQuery() override;
  std::size_t getBodyLength() override;
  std::size_t copyBody(void* buffer, std::size_t length) override;
  bool hasRequest() override;
  bool hasReplyStarted() override;
  void abortReply() override;
  bool isReplyBacklogged() override;
  void setWritableCallback(std::function<void()> callback) override;

  void setPath(const std::string& path) { path_ = path; }
  void setHeader(const std::string& name, const std::string& value) { headers_[name] = value; }
  void setQueryArgument(const std::string& name, const std::string& value) { query_[name] = value; }
  // Resets the inner request's callbacks to no-ops and lets it go.
  void detachInner();

 private:
  std::shared_ptr<EvHTPRequest> inner_;
  RequestMethod method_ = RequestMethod::kGet;
  std::string path_;
  std::string queryText_;
  std::map<std::string, std::string> headers_;
  std::map<std::string, std::string> query_;
  bool hasRequest_ = true;
};

#endif  // NAS_PROXY_INTERNALHTPGETREQUEST_H_
