/*
 * Drives each server mode with a small blocking OpenSSL client and checks what a peer sees:
 * reversed lines, an end without close_notify, a refused old protocol, and plain text in place of
 * a handshake. A TlsClient connects once, and write() and read() need a connect() that succeeded.
 * The last test also uses a bare socket to see the raw bytes.
 */
#include "support/openssl_server.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace testsupport {
namespace {

// A blocking TLS client without certificate checks, like the gateways' clients.
class TlsClient {
 public:
  // A zero version or null cipher list leaves OpenSSL's default in place.
  TlsClient(int minVersion, const char* ciphers) : ctx_(SSL_CTX_new(TLS_client_method())) {
    if (minVersion) SSL_CTX_set_min_proto_version(ctx_, minVersion);
    if (ciphers) SSL_CTX_set_cipher_list(ctx_, ciphers);
  }
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
    // SSL_set_fd() does not hand over the descriptor, so SSL_free() leaves it open and it is
    // closed here.
    if (fd_ >= 0) close(fd_);
    SSL_CTX_free(ctx_);
  }

  // The handshake's result; the OpenSSL error text lands in error().
  bool connect(int port) {
    fd_ = connectLoopback(port);
    if (fd_ < 0) return false;
    // A server that stays silent for 20 s makes the read fail instead of hanging the test.
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // OpenSSL's error queue belongs to the thread and keeps old entries; clearing it makes sure
    // the reason read below comes from this handshake.
    ERR_clear_error();
    bool ok = SSL_connect(ssl_) == 1;
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    if (!ok) error_ = reason ? reason : "no reason";
    return ok;
  }

  bool write(const std::string& s) {
    return SSL_write(ssl_, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size());
  }
  // Reads up to n bytes; the SSL_get_error code of a failed read in *code.
  std::string read(int n, int* code) {
    // The buffer starts at n bytes and is cut to what arrived, so a failed read returns an empty
    // string.
    std::string out(static_cast<size_t>(n), '\0');
    ERR_clear_error();
    int r = SSL_read(ssl_, &out[0], n);
    *code = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    if (r <= 0) {
      unsigned long e = ERR_peek_last_error();
      // Keeps only the reason part of the packed error code, which is what the SSL_R_ constants
      // compare with.
      reason_ = e ? ERR_GET_REASON(e) : 0;
    }
    out.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return out;
  }
  std::string protocol() const { return SSL_get_version(ssl_); }
  const std::string& error() const { return error_; }
  int lastReason() const { return reason_; }

 private:
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  std::string error_;
  int reason_ = 0;
};

// Collects reads until a line break shows up, since a line may arrive in pieces. A failed read
// ends the loop too, and the result is then the partial line.
std::string readLine(TlsClient& c) {
  std::string line;
  int code = SSL_ERROR_NONE;
  while (line.find('\n') == std::string::npos && code == SSL_ERROR_NONE) line += c.read(64, &code);
  return line;
}

TEST(OpenSslServerTest, ModernServerEchoesReversedAndClosesWithoutNotify) {
  OpenSslServer server(OpenSslMode::kModern);
  ASSERT_TRUE(server.start()) << server.log();
  TlsClient client(0, nullptr);
  ASSERT_TRUE(client.connect(server.port())) << client.error() << "\n" << server.log();
  EXPECT_EQ(client.protocol(), "TLSv1.3");
  ASSERT_TRUE(client.write("hello tls\n"));
  // The server reverses the text but leaves the line break at the end.
  EXPECT_EQ(readLine(client), "slt olleh\n");

  server.closeWithoutNotify();
  int code = 0;
  EXPECT_EQ(client.read(64, &code), "");
  // End of stream without close_notify, not a clean TLS shutdown.
  EXPECT_EQ(code, SSL_ERROR_SSL);
  EXPECT_EQ(client.lastReason(), SSL_R_UNEXPECTED_EOF_WHILE_READING);
}

TEST(OpenSslServerTest, OldProtocolNeedsTls10AtSecurityLevelZero) {
  OpenSslServer server(OpenSslMode::kOldProtocol);
  ASSERT_TRUE(server.start()) << server.log();
  {
    // The block closes this client before the next one connects, as s_server serves one connection
    // at a time.
    TlsClient defaults(0, nullptr);
    EXPECT_FALSE(defaults.connect(server.port()));
    // OpenSSL 3 at its default security level refuses TLS 1.0's SHA-1 signature.
    EXPECT_EQ(defaults.error(), "legacy sigalg disallowed or unsupported");
  }
  {
    // Both settings are needed: the minimum version admits TLS 1.0, and level 0 admits its SHA-1
    // signature.
    TlsClient legacy(TLS1_VERSION, "DEFAULT:@SECLEVEL=0");
    ASSERT_TRUE(legacy.connect(server.port())) << legacy.error() << "\n" << server.log();
    EXPECT_EQ(legacy.protocol(), "TLSv1");
    ASSERT_TRUE(legacy.write("old\n"));
    EXPECT_EQ(readLine(legacy), "dlo\n");
  }
  // curl with its defaults refuses too.
  EXPECT_NE(runCommand({"curl", "-sSk", "--max-time", "20",
                        "https://127.0.0.1:" + std::to_string(server.port()) + "/"}),
            0);
}

TEST(OpenSslServerTest, PlainTextServerAnswersClientHelloWithText) {
  OpenSslServer server(OpenSslMode::kPlainText);
  ASSERT_TRUE(server.start()) << server.log();
  TlsClient client(0, nullptr);
  // The answer is not a TLS record, so the handshake fails; the test asks only that some reason is
  // given.
  EXPECT_FALSE(client.connect(server.port()));
  EXPECT_FALSE(client.error().empty());

  // The bytes it sends are the text, as a raw client sees them.
  int fd = connectLoopback(server.port());
  ASSERT_GE(fd, 0);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // One byte is enough, because the server waits for just the first; 0x16 is how a TLS handshake
  // record begins.
  ASSERT_EQ(send(fd, "\x16", 1, 0), 1);
  std::string expected = OpenSslServer::kPlainTextAnswer;
  // The text may come in several pieces. Reading stops at the expected length, because the server
  // keeps the connection open until the client leaves.
  std::string got;
  char buf[256];
  ssize_t n;
  while (got.size() < expected.size() && (n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, n);
  close(fd);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace testsupport
