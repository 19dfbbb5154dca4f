/*
 * Runs one URL load, gathers its pieces in body_ and reports a single outcome to the delegate.
 * start() wires the platform's callbacks to the private handlers through weak pointers. onFinish()
 * and fail() are the two ways out, and both go through end(), which sets finished_, drops the
 * connection and the self-reference and hands the delegate back to be told. Callbacks that come
 * later find finished_ set and report nothing more.
 */
#include "BufferedURLConnection.h"

#include <utility>

#include "platform/Log.h"
#include "UiStyle.h"
#include "platform/UrlResponse.h"

namespace uicommon {

std::shared_ptr<BufferedURLConnection> BufferedURLConnection::start(
    platform::UrlRequest request, std::string username, std::string password,
    std::shared_ptr<BufferedConnectionDelegate> delegate) {
  std::shared_ptr<BufferedURLConnection> c(
      new BufferedURLConnection(std::move(username), std::move(password), std::move(delegate)));
  std::weak_ptr<BufferedURLConnection> weak = c;
  // Each handler holds the connection for the length of its call, so the
  // owner may drop it from inside the delegate.
  platform::UrlConnectionHandlers handlers;
  handlers.response = [weak](const platform::UrlResponse& r) {
    if (auto self = weak.lock()) self->onResponse(r);
  };
  handlers.data = [weak](const std::string& piece) {
    if (auto self = weak.lock()) self->onData(piece);
  };
  handlers.finish = [weak] {
    if (auto self = weak.lock()) self->onFinish();
  };
  handlers.fail = [weak](const platform::UrlError& e) {
    if (auto self = weak.lock()) self->onFail(e);
  };
  handlers.challenge = [weak](const platform::AuthChallenge& challenge) {
    auto self = weak.lock();
    return self ? self->onChallenge(challenge) : platform::AuthAnswer::cancel();
  };
  c->connection_ = platform::UrlConnection::start(std::move(request), std::move(handlers));
  if (!c->connection_) return nullptr;
  // Set only once the load is running: the self-reference lasts until end(), which nothing would
  // call for a load that never started.
  c->self_ = c;
  return c;
}

BufferedURLConnection::BufferedURLConnection(std::string username, std::string password,
                                             std::shared_ptr<BufferedConnectionDelegate> delegate)
    : username_(std::move(username)), password_(std::move(password)), delegate_(std::move(delegate)) {}

BufferedURLConnection::~BufferedURLConnection() {
  if (connection_) connection_->cancel();
}

void BufferedURLConnection::onResponse(const platform::UrlResponse& response) {
  status_ = response.status;
  if (status_ != 200) platform::Log::write("didReceiveResponse: error: " + std::to_string(status_));
  // The announced length may be absent, so onData() checks the real size as well. Exactly
  // kMaxBodyBytes is still accepted.
  auto expected = response.expectedLength();
  if (expected && *expected > static_cast<long long>(kMaxBodyBytes)) {
    fail({kBodyTooLarge, "the answer is larger than " + std::to_string(kMaxBodyBytes) + " bytes"});
  }
}

void BufferedURLConnection::onData(const std::string& piece) {
  if (finished_ || piece.empty()) return;
  if (!body_) body_.emplace();
  // body_ never exceeds the limit, so the subtraction cannot wrap. With 4 bytes of room left, a
  // piece of 4 is appended and one of 5 fails the load.
  if (piece.size() > kMaxBodyBytes - body_->size()) {
    fail({kBodyTooLarge, "the answer is larger than " + std::to_string(kMaxBodyBytes) + " bytes"});
    return;
  }
  body_->append(piece);
}

void BufferedURLConnection::onFinish() {
  if (finished_) return;
  // end() drops self_, which may be the last reference, so keep holds the object through the
  // delegate's call.
  auto keep = shared_from_this();
  auto delegate = end();
  std::optional<std::string> body = std::move(body_);
  // A moved-from optional still holds a value, so it is emptied explicitly.
  body_.reset();
  if (delegate) delegate->bufferedConnectionReceivedData(*this, body);
}

void BufferedURLConnection::onFail(const platform::UrlError& error) {
  // The platform ends a cancelled challenge as a cancellation; the owner
  // hears why.
  if (loginFailed_ && error.code == platform::UrlError::kCancelled) {
    fail({kAuthenticationFailed, "the server refused the user name and password"});
    return;
  }
  fail(error);
}

platform::AuthAnswer BufferedURLConnection::onChallenge(const platform::AuthChallenge& challenge) {
  // A count of 0 is the first request and gets the credentials. One earlier failure is enough to
  // give up, and onFail() then turns the resulting cancellation into kAuthenticationFailed.
  if (challenge.previousFailureCount > 0) {
    loginFailed_ = true;
    // The refusal's response is not delivered once the challenge is given
    // up; its status is what the owner should see.
    status_ = 401;
    return platform::AuthAnswer::cancel();
  }
  return platform::AuthAnswer::credential(username_, password_);
}

void BufferedURLConnection::fail(const platform::UrlError& error) {
  if (finished_) return;
  auto keep = shared_from_this();
  // Cancelling has to come before end(), which clears connection_.
  if (connection_) connection_->cancel();
  auto delegate = end();
  body_.reset();
  if (UiStyle::flavour() == UiFlavour::kStorage) {
    platform::Log::write("Connection failed with error: " + error.text + " (" + std::to_string(error.code) + ")");
  }
  if (delegate) delegate->bufferedConnectionDidFail(*this, error);
}

// Callers must hold their own reference across this call, since resetting self_ may release the
// last other one.
std::shared_ptr<BufferedConnectionDelegate> BufferedURLConnection::end() {
  finished_ = true;
  connection_.reset();
  self_.reset();
  // The delegate often owns the connection: let go of it once told.
  return std::move(delegate_);
}

}  // namespace uicommon
