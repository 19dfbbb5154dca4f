// HTTPRequest: the record every HTTP request of the system is built in
// (method, URL parts, headers, body, the LAN device it is meant for), and
// the request text written onto a connection.
//
// Invariants: header names are stored lower-cased, one value per name; the
// scheme is lower case; host is never empty and port is decimal 1..65535
// once a URL has been read. No CR, LF or other control byte reaches the
// method, the path, the host, a header name or a header value, so the
// request text cannot be split: setters refuse such input (they answer false
// and change nothing) and the constructor raises std::domain_error.
#ifndef CORE_HTTP_HTTPREQUEST_H_
#define CORE_HTTP_HTTPREQUEST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class HTTPRequest {
 public:
  // Reads the URL ("scheme://host:port/path?query"; scheme "http", port 80
  // (443 for https) and path "/" by default). Raises std::domain_error
  // "bad url - hostname length is zero", "bad url - wrong port number" or
  // "bad url - invalid characters".
  HTTPRequest(const std::string& url, uint32_t lanDeviceId);
  virtual ~HTTPRequest();

  // A copy with every field exactly as in this request.
  virtual std::shared_ptr<HTTPRequest> clone() const;

  std::string getMethod() const { return method_; }
  std::string getScheme() const { return scheme_; }
  std::string getHost() const { return host_; }
  std::string getPort() const { return port_; }
  std::string getPath() const { return path_; }
  std::string getUser() const { return user_; }
  std::string getPassword() const { return password_; }
  std::string getBody() const { return body_; }
  uint32_t getLanDeviceId() const { return lanDeviceId_; }
  bool isHttps() const { return scheme_ == "https"; }

  // Setters answer false and keep the old value for text that could not be
  // written safely (see the invariants).
  bool setMethod(const std::string& method);
  bool setScheme(const std::string& scheme);  // stored lower-cased
  bool setHost(const std::string& host);
  bool setPort(const std::string& port);      // stored in plain decimal
  void setUser(const std::string& user) { user_ = user; }
  void setPassword(const std::string& password) { password_ = password; }
  void setLanDeviceId(uint32_t id) { lanDeviceId_ = id; }

  // Whether a transport may send the request again when a kept connection
  // turned out dead before any answer: idempotent methods, unless the
  // caller said the action behind it must not run twice.
  bool isRepeatable() const;
  void setRepeatable(bool repeatable) { notRepeatable_ = !repeatable; }

  // A non-empty body turns any method other than PUT and POST into POST.
  void setBody(const std::string& body);

  bool setHeader(const std::string& name, const std::string& value);
  // The value under the lower-cased name; empty when absent.
  std::string getHeader(const std::string& name) const;
  void removeHeader(const std::string& name);

  // Sets one cookie in the single "Cookie" header. Entries are separated by
  // ", " (gateways read that form); an existing entry of the same name (at
  // the start of the header or after a separator) gets the new value. Names
  // must not hold '=', ';', ',' or blanks, values no ';' or ','.
  bool setCookie(const std::string& name, const std::string& value);
  bool setCookie(const std::string& name, int value);

  // The request text: request line (absolute form "scheme://host:port/path"
  // when absoluteForm), Host, the headers in name order, a Content-Length
  // unless one was set, a blank line and the body.
  std::string serialize(bool absoluteForm) const;

  static std::string toLower(const std::string& text);

 protected:
  HTTPRequest(const HTTPRequest&) = default;
  HTTPRequest& operator=(const HTTPRequest&) = delete;

 private:
  void parseUrl(const std::string& url);

  std::string method_;
  std::string scheme_;
  std::string host_;
  std::string port_;
  std::string path_;
  std::string version_;
  std::string user_;
  std::string password_;
  std::map<std::string, std::string> headers_;
  std::string body_;
  uint32_t lanDeviceId_;
  bool notRepeatable_ = false;
};

#endif  // CORE_HTTP_HTTPREQUEST_H_
