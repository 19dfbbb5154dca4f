// HTTPRequestAsync: one forwarding of a local request to the device's file
// service through the device's tunnel. send starts (or restarts) it; false
// means it could not start and nothing was registered or answered. cancel
// stops it as if the local client had gone.
#ifndef NAS_PROXY_HTTPREQUESTASYNC_H_
#define NAS_PROXY_HTTPREQUESTASYNC_H_

class HTTPRequestAsync {
 public:
  virtual bool send() = 0;
  virtual void cancel() = 0;
  virtual ~HTTPRequestAsync();
};

#endif  // NAS_PROXY_HTTPREQUESTASYNC_H_
