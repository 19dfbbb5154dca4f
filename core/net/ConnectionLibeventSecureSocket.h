// The TLS Connection ("ConnectionLibeventSecureSocket", "https"). It
// connects like the plain TCP connection it derives from; handshake, called
// after connected, puts an OpenSSL filter bufferevent over the socket and
// from then on reads and writes through TLS; handshakeComplete follows.
// Bytes written before handshake travel in clear (a proxy's CONNECT uses
// that); bytes written after it wait in the filter until the handshake is
// done, behind the client hello.
//
// Certificates are not verified: the chain is not checked and the name is
// not compared (gateways present self-signed certificates). The server name
// is sent (SNI) when the host is a name. The accepted protocols follow the
// runtime object's TLS context and its security level
// (GlobalEnv::setTlsSecurityLevel). A peer that closes without a TLS close
// notice ends the stream with disconnected, like an orderly close.
//
// Reading: the socket is still read directly in large pieces (the socket
// bufferevent would take 4 KiB a wake-up); each piece is lent to the socket
// bufferevent's input and the filter decrypts its records at once; only
// what the filter leaves is copied. The socket bufferevent itself only
// writes; an end or an error of the reads reaches the filter as its own
// reads would have told it.
//
// Ownership: the filter is made without close-on-free, so the socket
// bufferevent and the SSL object stay this object's whatever the filter's
// creation did; they are freed once, on the loop thread.
#ifndef CORE_NET_CONNECTIONLIBEVENTSECURESOCKET_H_
#define CORE_NET_CONNECTIONLIBEVENTSECURESOCKET_H_

#include <memory>

#include "core/net/ConnectionLibeventSocket.h"

typedef struct ssl_st SSL;

class ConnectionLibeventSecureSocket : public ConnectionLibeventSocket {
 public:
  static constexpr const char* kSslSetupFailed = "ERROR - error creating SSL socket";

  explicit ConnectionLibeventSecureSocket(std::shared_ptr<Tunnel> tunnel);
  ~ConnectionLibeventSecureSocket() override;

  // Starts TLS on the connected socket; a second call does nothing.
  void handshake() override;

  void onRead(bufferevent* bev) override;
  void onEvent(bufferevent* bev, short events) override;
  int bufferWrite(const char* data, int length) override;

 protected:
  void applyReadPause(bool paused) override;
  void takeSocketBytes(const char* data, int length) override;
  void socketReadsDone(SocketReader::Outcome outcome) override;

 private:
  void startTls();
  SSL* newSsl() const;
  void failTls();
  static void releaseSecureBuffer(bufferevent* tls, bufferevent* socket, SSL* ssl);

  // Loop thread only.
  bufferevent* tls_ = nullptr;
  SSL* ssl_ = nullptr;
  bool tlsActive_ = false;
  bool tlsRequested_ = false;
};

// Registers the class under "ConnectionLibeventSecureSocket" and "https"
// (each once per process).
void registerConnectionLibeventSecureSocket();

#endif  // CORE_NET_CONNECTIONLIBEVENTSECURESOCKET_H_
