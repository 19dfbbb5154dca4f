// The plain TCP Connection ("ConnectionLibeventSocket", "http", "telnet"):
// an IPv4 stream on a libevent socket bufferevent of the runtime object's
// event base. ConnectionLibeventSecureSocket builds TLS on top of it.
//
// Threads: the public operations may be called on any thread; whatever
// touches the bufferevent runs on the loop thread (posted when called
// elsewhere), and every event reaches the handler there. connect never
// reports anything before it returns: the host is resolved without blocking
// the loop (HostResolver) and the outcome arrives from a later loop pass.
//
// Lifecycle:
//   new --connect--> resolving --address--> connecting --CONNECTED--> open
//   resolving --no address / bad port--> no transport (connect accepted again)
//   connecting, open --EOF or ERROR--> ended (callbacks cleared, disabled)
// A second connect once a socket is being made raises std::logic_error.
// While resolving, connecting or open the connection holds a reference to
// itself, so a user may drop it after connect; ended, failed resolution and
// close release that reference. close drops the handler but leaves the
// socket: later events reach nobody (received bytes are still counted).
// Bytes written while the name is being resolved are sent once the socket
// exists. Destruction, on any thread, frees the bufferevent on the loop
// thread; a callback already under way finds the holder expired.
// Reading: once connected, the socket is read directly (SocketReader) by a
// persistent read event of our own while the bufferevent only writes and
// reports write errors; the TLS kind keeps those reads and hands their bytes
// to its filter.
#ifndef CORE_NET_CONNECTIONLIBEVENTSOCKET_H_
#define CORE_NET_CONNECTIONLIBEVENTSOCKET_H_

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/net/Connection.h"
#include "core/net/HostResolver.h"
#include "core/net/SocketReader.h"
#include "core/runtime/LibeventCallback.h"

struct bufferevent;
struct event;
class GlobalEnv;

class ConnectionLibeventSocket : public Connection,
                                 public std::enable_shared_from_this<ConnectionLibeventSocket> {
 public:
  static constexpr const char* kSocketError = "ERROR from bufferevent";
  static constexpr const char* kWriteFailed = "ERROR - bufferevent_write failed";

  explicit ConnectionLibeventSocket(std::shared_ptr<Tunnel> tunnel);
  ~ConnectionLibeventSocket() override;

  void connect(const std::string& host, const std::string& port, int) override;
  void close() override;
  bool isRegularSocket() override;
  void pauseReading(bool paused) override;

  // Bodies of the libevent callbacks (loop thread).
  virtual void onRead(bufferevent* bev);
  virtual void onEvent(bufferevent* bev, short events);
  // Queues bytes on the bufferevent that carries the stream; the result of
  // bufferevent_write.
  virtual int bufferWrite(const char* data, int length);

  // The port text as a number: decimal digits only, 1..65535.
  static bool parsePort(const std::string& text, std::uint16_t* port);

 protected:
  using Holder = LibeventCallback<ConnectionLibeventSocket>;

  void doWrite(const char* data, int length) override;

  static void socketReadTrampoline(bufferevent* bev, void* arg);
  static void socketEventTrampoline(bufferevent* bev, short events, void* arg);

  // Loop thread, for the TLS kind.
  bufferevent* socketBuffer() const { return bev_; }
  // Gives up the socket bufferevent; the caller frees it.
  bufferevent* takeSocketBuffer();
  Holder* holder() const { return holder_.get(); }
  const std::string& host() const { return host_; }
  std::shared_ptr<GlobalEnv> loopEnv() const;
  // Stops bev's callbacks and the direct reads, marks the stream ended,
  // releases the self reference and reports error (text) or, with an empty
  // text, disconnected.
  void endStream(bufferevent* bev, const std::string& errorText);
  bool readsDirectly() const { return reader_ != nullptr; }
  // Stops the direct reads until the stream ends (loop thread).
  void holdDirectRead();
  // Where the direct reads' bytes go, in order: to the handler.
  virtual void takeSocketBytes(const char* data, int length);
  // One wake-up's direct reads are over: an end or an error ends the stream.
  virtual void socketReadsDone(SocketReader::Outcome outcome);
  // Stops or restarts the reads of the stream (loop thread).
  virtual void applyReadPause(bool paused);
  bool readingPaused() const { return readingPaused_; }
  // Runs fn now on the loop thread, else posts it holding a reference.
  void runOnLoop(std::function<void()> fn);

 private:
  enum class State { kNew, kResolving, kNoTransport, kConnecting, kOpen, kEnded };

  void beginConnect(const std::string& host, const std::string& port);
  void onResolved(HostResolver::Outcome outcome, in_addr address, std::uint16_t port);
  void openSocket(in_addr address, std::uint16_t port);
  void failWithoutTransport(const std::string& text);
  void writeOnLoop(const char* data, int length);
  State state() const;
  void setState(State state);
  bool closed() const;
  std::shared_ptr<ConnectionLibeventSocket> takeSelf();
  void startDirectRead(bufferevent* bev);
  void onSocketReadable();
  static void directReadTrampoline(int fd, short events, void* arg);
  static void releaseSocketBuffer(bufferevent* bev, event* reader);

  mutable std::mutex mutex_;  // guards the four members below
  State state_ = State::kNew;
  bool closed_ = false;
  std::shared_ptr<ConnectionLibeventSocket> self_;
  std::shared_ptr<GlobalEnv> env_;  // keeps the event base of bev_ alive

  // Loop thread only.
  bufferevent* bev_ = nullptr;
  event* reader_ = nullptr;  // direct reads of bev_'s socket while open
  bool readingPaused_ = false;
  std::shared_ptr<Holder> holder_;
  std::string host_;
  std::string pendingOutput_;  // written while resolving
};

// Registers the class under "ConnectionLibeventSocket", "http" and "telnet"
// (each once per process).
void registerConnectionLibeventSocket();

#endif  // CORE_NET_CONNECTIONLIBEVENTSOCKET_H_
