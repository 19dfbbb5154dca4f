// One TCP client of the relay: reassembles its length-prefixed frames,
// answers Allocate and Send requests, holds at most one allocation and, once
// a peer is locked, passes unwrapped frames both ways between the client and
// that peer.
//
// Invariants: the connection never destroys itself; after close() it only
// waits for the server to reap it. The lock always names a peer of the
// current allocation (released together with it). Output leaves in the order
// it was queued, so a lock response always precedes the first unwrapped frame.
#ifndef TESTBED_RELAY_CLIENT_CONNECTION_H_
#define TESTBED_RELAY_CLIENT_CONNECTION_H_

#include <event2/event.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "allocation.h"
#include "message.h"
#include "options.h"

namespace relay {

class ClientConnection {
 public:
  // onClosed runs once, from within a callback, when the connection ends.
  ClientConnection(event_base* base, const Options& options, int fd, int id,
                   std::function<void(ClientConnection*)> onClosed);
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  bool start();

 private:
  static void onReadable(evutil_socket_t fd, short what, void* arg);
  static void onWritable(evutil_socket_t fd, short what, void* arg);
  static void onLockTimer(evutil_socket_t fd, short what, void* arg);

  void readInput();
  bool consumeHello();
  void consumeFrames();
  void handleFrame(const uint8_t* data, size_t length);
  void handleAllocate(const Message& request);
  void handleSend(const Message& request);
  void handleRawFrame(const uint8_t* data, size_t length);
  void requestLock(const Message& request, const sockaddr_in& peer);
  void grantLock(const uint8_t* transactionId, const sockaddr_in& peer);
  void sendSendResponse(const uint8_t* transactionId, bool lockGranted);
  void sendError(const Message& request, int code, const std::string& reason);
  void onPeerDatagram(const sockaddr_in& from, const uint8_t* data, size_t length);
  void releaseAllocation(const char* why);

  void sendFrame(const uint8_t* data, size_t length);
  void queueBytes(const uint8_t* data, size_t length);
  void flush();
  void close(const char* why);

  event_base* base_;
  const Options& options_;
  int fd_;
  int id_;
  std::function<void(ClientConnection*)> onClosed_;
  bool closed_ = false;
  bool helloDone_;
  event* readEvent_ = nullptr;
  event* writeEvent_ = nullptr;  // added only while output waits
  std::string input_;
  std::string output_;
  size_t outputOffset_ = 0;

  std::unique_ptr<Allocation> allocation_;
  bool locked_ = false;
  sockaddr_in lockedPeer_ = {};
  event* lockTimer_ = nullptr;  // pending delayed lock, when armed
  uint8_t pendingLockId_[kTransactionIdSize] = {};
  sockaddr_in pendingLockPeer_ = {};
  uint64_t rawToPeer_ = 0;
  uint64_t rawFromPeer_ = 0;
};

}  // namespace relay

#endif  // TESTBED_RELAY_CLIENT_CONNECTION_H_
