// A raw client of RTSP over HTTP for tests, byte for byte under the test's
// control: the GET and the POST of one session (one "x-sessioncookie") on
// 127.0.0.1:port, each a head the test may add headers to, and the POST's
// body written as base64 text in whatever pieces the test chooses.
// Every read waits 20 s at most.
#ifndef TESTS_SUPPORT_RTSP_HTTP_CLIENT_H_
#define TESTS_SUPPORT_RTSP_HTTP_CLIENT_H_

#include <string>

namespace testsupport {

class RtspHttpClient {
 public:
  // extraHeaders: whole lines, each ending in "\r\n".
  RtspHttpClient(int port, std::string cookie, std::string target, std::string extraHeaders = "");
  ~RtspHttpClient();
  RtspHttpClient(const RtspHttpClient&) = delete;
  RtspHttpClient& operator=(const RtspHttpClient&) = delete;

  // Plain base64 with padding, as a sender encodes one message.
  static std::string base64(const std::string& bytes);

  // Sends the GET's head and reads the answer's head into *head; false when
  // no whole head came (the answer so far in *head).
  bool get(std::string* head);
  // Everything the server sends for the GET until it closes.
  std::string getToClose();
  // Sends the POST's head (with "Content-Length: 32767" unless the extra
  // headers name a length) and the first piece of its body.
  bool post(const std::string& firstPiece = "");
  bool postMore(const std::string& piece);
  // Reads the GET's body until it holds `text`; *body gets all of it so far.
  bool readGetUntil(const std::string& text, std::string* body);
  void closePost();
  void closeGet();

 private:
  std::string head(const std::string& method) const;

  int port_;
  std::string cookie_, target_, extra_;
  int get_ = -1, post_ = -1;
  std::string getBody_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RTSP_HTTP_CLIENT_H_
