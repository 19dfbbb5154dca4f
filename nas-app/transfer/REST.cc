/*
 * Turns folder operations and the version check into HTTP requests and hands each outcome back as
 * parsed JSON. The operation methods assemble a URL and pass it, directly or through rename, to
 * send, which wraps callback, target and parameter in an Exchange for the connection. The reply
 * comes back through that Exchange, is parsed by decodeReply and reaches the callback from
 * deliver. Requests share nothing but the URL settings, so several can be under way at once. Names
 * must be escaped exactly once, and the methods differ in whether they or their callers do it.
 */
#include "nas-app/transfer/REST.h"

#include <ctime>
#include <utility>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/TextDecoding.h"
#include "platform/Url.h"
#include "platform/UrlRequest.h"
#include "ui-common/BufferedURLConnection.h"

namespace {

// One request's context; the connection keeps it until the reply is in.
class Exchange : public uicommon::BufferedConnectionDelegate {
 public:
  Exchange(REST::Target target, REST::Callback callback, std::any param)
      : target_(std::move(target)), callback_(std::move(callback)), param_(std::move(param)) {}

  void bufferedConnectionReceivedData(uicommon::BufferedURLConnection&,
                                      const std::optional<std::string>& data) override {
    deliver(REST::decodeReply(data));
  }
  void bufferedConnectionDidFail(uicommon::BufferedURLConnection&, const platform::UrlError&) override {
    deliver(std::nullopt);
  }

  void deliver(const REST::Reply& result) {
    if (!callback_) return;
    // The callback is taken out before it runs, so a second call finds none, even one made from
    // inside the callback. The explicit nullptr is needed because a moved-from std::function need
    // not be empty.
    auto callback = std::move(callback_);
    callback_ = nullptr;
    // A receiver that is gone gets nothing.
    if (target_.expired()) return;
    callback(result, param_);
  }

 private:
  REST::Target target_;
  REST::Callback callback_;
  std::any param_;
};

// A rename target of "//x" (a path joined onto the root "/") is sent as "/x".
std::string renameTarget(const std::string& target) {
  return target.compare(0, 2, "//") == 0 ? target.substr(1) : target;
}

}  // namespace

REST::REST(Urls urls) : urls_(std::move(urls)) {}

void REST::send(const std::string& url, const std::string& method, const Reply& object, Target target,
                Callback callback, std::any callbackParam) {
  platform::Log::write("REST.send " + method + " " + url);
  auto exchange = std::make_shared<Exchange>(std::move(target), std::move(callback), std::move(callbackParam));
  auto parsed = platform::Url::parse(url);
  if (!parsed) {
    // Not a URL the platform can load: the same outcome as a failed load,
    // still on a later pass of the main loop.
    platform::Log::write("REST.send: not a URL: " + url);
    // The lambda holds the exchange until it has run; calling deliver directly would run the
    // callback before send returns.
    if (auto loop = platform::MainLoop::current()) loop->post([exchange] { exchange->deliver(std::nullopt); });
    return;
  }
  platform::UrlRequest request(*parsed);
  request.method = method;
  request.headers.emplace_back("content-type", "application/json");
  // Both conditions count: an object passed with GET is ignored, and a POST without one goes out
  // with no body.
  if ((method == "POST" || method == "PUT") && object) request.body = object->toJson();
  if (!uicommon::BufferedURLConnection::start(std::move(request), "", "", exchange)) {
    platform::Log::write("REST.send: no main loop for " + url);
  }
}

std::string REST::urlForPath(const std::string& path) const { return urls_.forPath(path); }

std::string REST::escapeName(const std::string& name) {
  // The platform's escaping keeps the reserved characters; inside one
  // segment none of them may stand as itself.
  static const std::string kReserved = ";/?:@&=+$,";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // This is a second pass over escaped text: "%" is not in kReserved, so the sequences made by the
  // first pass stay whole. "&" is 0x26, so its high half gives "2" and its low half "6", together
  // "%26".
  for (const char c : platform::Url::percentEscape(name)) {
    if (kReserved.find(c) == std::string::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void REST::createNewFolder(const std::string& path, const std::string& name, Target target, Callback callback,
                           std::any callbackParam) {
  send(urlForPath(path) + "/" + escapeName(name) + "?action=mkdir", "GET", std::nullopt, std::move(target),
       std::move(callback), std::move(callbackParam));
}

void REST::removeEntry(const std::string& path, const std::string& name, bool isDirectory, Target target,
                       Callback callback, std::any callbackParam) {
  // The name goes in as given, unlike in createNewFolder, so a "?" left unescaped by the caller
  // would end the path here.
  send(urlForPath(path) + "/" + name + "?action=" + (isDirectory ? "rmdir&recursive=1" : "unlink"), "GET", std::nullopt,
       std::move(target), std::move(callback), std::move(callbackParam));
}

void REST::removeFileWithUrl(const std::string& url, Target target, Callback callback) {
  send(url + "?action=unlink", "GET", std::nullopt, std::move(target), std::move(callback));
}

void REST::rename(const std::string& path, const std::string& oldName, const std::string& newNameDirectory,
                  Target target, Callback callback, std::any callbackParam) {
  // The old name is escaped here but the target is not, since escapeName would also turn the
  // slashes between its folders into "%2F".
  send(urlForPath(path) + "/" + escapeName(oldName) + "?action=rename&to=" + renameTarget(newNameDirectory) +
           "&replace=0",
       "GET", std::nullopt, std::move(target), std::move(callback), std::move(callbackParam));
}

void REST::renameFileWithUrl(const std::string& url, const std::string& newNameDirectory, Target target,
                             Callback callback, std::any callbackParam) {
  send(url + "?action=rename&to=" + renameTarget(newNameDirectory) + "&replace=1", "GET", std::nullopt,
       std::move(target), std::move(callback), std::move(callbackParam));
}

void REST::move(const std::string& path, const std::string& name, const std::string& newDirectory, Target target,
                Callback callback, std::any callbackParam) {
  // The name is passed raw as the old name, which rename escapes itself, but escaped in the
  // target, which rename does not. Moving "a&b" into "/docs" gives the target "/docs/a%26b"; into
  // "/" it gives "//a%26b", which renameTarget shortens.
  rename(path, name, newDirectory + "/" + escapeName(name), std::move(target), std::move(callback),
         std::move(callbackParam));
}

void REST::checkAppVersionAndNotify(Target target, std::function<void(const Reply& result)> callback) {
  // With a base ending in "/app", the path "/app/../files/" resolves to "/files/". The seconds in
  // "v" change the URL, so a reply cached for an earlier second does not match.
  const std::string text = urls_.serviceBase + "/../files/StelvaneVersion.json?v=" +
                           std::to_string(static_cast<long long>(std::time(nullptr)));
  // The service sees the resolved path, as a browser would send it.
  auto url = platform::Url::parse(text);
  // A text that does not parse is passed on as it is, so that send reports the failure in its
  // usual way.
  send(url ? url->standardized().text() : text, "GET", std::nullopt, std::move(target),
       [callback = std::move(callback)](const Reply& result, const std::any&) { callback(result); });
}

REST::Reply REST::decodeReply(const std::optional<std::string>& body) {
  if (!body) {
    platform::Log::write("bufferedConnection:receivedData: (no body)");
    return std::nullopt;
  }
  auto decoded = platform::decodeText(*body);
  // Bytes that cannot be decoded are still tried as they are, which leaves the verdict to the JSON
  // parser.
  const std::string text = decoded ? decoded->text : *body;
  auto value = platform::Value::parse(text);
  if (!value) {
    platform::Log::write("bufferedConnection:receivedData: " + text.substr(0, 200));
    platform::Log::write("-JSONValue failed. Error trace is: not a JSON value");
  }
  return value;
}
