#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/UrlConnection.h"
#include "platform/UrlError.h"
#include "platform/UrlRequest.h"

namespace uicommon {

class BufferedURLConnection;

// Told how a buffered connection ended; both are optional.
class BufferedConnectionDelegate {
 public:
  virtual ~BufferedConnectionDelegate() = default;
  // The whole body (whatever the status); nullopt when no byte came.
  virtual void bufferedConnectionReceivedData(BufferedURLConnection&, const std::optional<std::string>& /*data*/) {}
  virtual void bufferedConnectionDidFail(BufferedURLConnection&, const platform::UrlError&) {}
};

// A URL load that collects the whole reply and hands it over at the end.
// It starts at once and keeps itself (and its delegate) alive until it
// ended, so the owner may drop it at any time, also inside the delegate's
// call. A status other than 200 is logged and the body still comes as data.
// The first challenge is answered with the user and password (not kept);
// a repeated one marks loginFailed and ends the load with
// kAuthenticationFailed.
//
// Invariants (main thread only):
// - Exactly one of receivedData and didFail ends every connection.
// - The body never exceeds kMaxBodyBytes: a longer one (announced or
//   received) fails with kBodyTooLarge.
// - Only the storage flavour logs a failure.
class BufferedURLConnection : public std::enable_shared_from_this<BufferedURLConnection> {
 public:
  static constexpr std::size_t kMaxBodyBytes = 64u << 20;
  static constexpr int kAuthenticationFailed = -1012;
  static constexpr int kBodyTooLarge = -1103;

  // Null when no connection could start (no main loop).
  static std::shared_ptr<BufferedURLConnection> start(platform::UrlRequest request, std::string username,
                                                      std::string password,
                                                      std::shared_ptr<BufferedConnectionDelegate> delegate);
  ~BufferedURLConnection();
  BufferedURLConnection(const BufferedURLConnection&) = delete;
  BufferedURLConnection& operator=(const BufferedURLConnection&) = delete;

  // The last response's status; 0 before one came.
  int status() const { return status_; }
  bool loginFailed() const { return loginFailed_; }
  bool isFinished() const { return finished_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // Carried for the owner, who reads them back when the reply is complete;
  // the connection does not use them.
  std::any callbackObject;
  std::function<void(BufferedURLConnection&)> callback;
  std::any callbackParam;

 private:
  BufferedURLConnection(std::string username, std::string password,
                        std::shared_ptr<BufferedConnectionDelegate> delegate);

  void onResponse(const platform::UrlResponse& response);
  void onData(const std::string& piece);
  void onFinish();
  void onFail(const platform::UrlError& error);
  platform::AuthAnswer onChallenge(const platform::AuthChallenge& challenge);
  // Ends with a failure unless ended already; cancels the load.
  void fail(const platform::UrlError& error);
  // Marks the end and gives up what kept it alive; the delegate to tell.
  std::shared_ptr<BufferedConnectionDelegate> end();

  const std::string username_;
  const std::string password_;
  std::shared_ptr<BufferedConnectionDelegate> delegate_;
  std::shared_ptr<platform::UrlConnection> connection_;
  std::shared_ptr<BufferedURLConnection> self_;
  std::optional<std::string> body_;
  int status_ = 0;
  bool loginFailed_ = false;
  bool finished_ = false;
};

}  // namespace uicommon
