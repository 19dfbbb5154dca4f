// Apache (prefork) on 127.0.0.1 for HTTP client tests, with its config,
// pid, mutex, logs and documents in its own temp folder. What it serves:
//   /<name>                  files the test writes with writeFile
//   /private/<name>          files below docRoot()/private behind Digest auth:
//                            realm kRealm (it has a blank), qop "auth",
//                            user kUser with kPassword
//   /cgi-bin/nph-close       a CGI answer with no Content-Length and no
//                            chunking: kCgiBody, ended by closing the
//                            connection; "?500" makes it a 500 answer
// start() returns once the port accepts; the destructor stops Apache.
#ifndef TESTS_SUPPORT_APACHE_SERVER_H_
#define TESTS_SUPPORT_APACHE_SERVER_H_

#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

class ApacheServer {
 public:
  static constexpr const char* kRealm = "Private Area";
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "secret word";
  static constexpr const char* kCgiPath = "/cgi-bin/nph-close";

  ApacheServer();
  ApacheServer(const ApacheServer&) = delete;
  ApacheServer& operator=(const ApacheServer&) = delete;

  // False (with the reason in log()) when Apache cannot be set up or started.
  bool start();

  int port() const { return ports_.empty() ? -1 : ports_[0]; }
  std::string url(const std::string& path) const;

  // Files below this folder are served at "/<relative path>".
  const std::string& docRoot() const { return docRoot_; }
  std::string writeFile(const std::string& name, const std::string& content) const;

  // The body the CGI sends before it closes the connection.
  const std::string& cgiBody() const { return cgiBody_; }

  std::string accessLog() const;
  // Apache's error log and any set-up failure.
  std::string log() const;

 private:
  std::string config() const;
  bool writeCgi() const;

  TempDir dir_;
  std::string docRoot_;
  std::string cgiBody_;
  std::string setupError_;
  std::vector<int> ports_;
  PeerProcess process_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_APACHE_SERVER_H_
