// HTTPRequestAsync: one forwarding of a local request to the device's file
// service through the device's tunnel. send starts (or restarts) it; false
// means it could not start and nothing was registered or answered. cancel
// stops it as if the local client had gone. The device's reply goes to the
// sink set before send, else to the local request itself.
#ifndef NAS_PROXY_HTTPREQUESTASYNC_H_
#define NAS_PROXY_HTTPREQUESTASYNC_H_

#include <memory>

class ReplySink;

class HTTPRequestAsync {
 public:
  virtual bool send() = 0;
  virtual void cancel() = 0;
  // Held until the reply's final step, an abort or a cancel; null: none.
  virtual void setReplySink(std::shared_ptr<ReplySink> sink) = 0;
  virtual ~HTTPRequestAsync();
};

#endif  // NAS_PROXY_HTTPREQUESTASYNC_H_
