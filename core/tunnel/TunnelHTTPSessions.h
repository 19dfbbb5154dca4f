// TunnelHTTPSessions: the sessions of one tunnel and the transports they
// run on. Each session started gets a transport: one left idle by an
// earlier session to the same device when there is one, else a new
// "HTTPTransportDirect". A session that ends normally gives its transport
// back (kept with its open connection, at most kIdleLimit + 1 per device);
// one that was aborted, timed out or cancelled while streaming leaves
// without its transport.
//
// Once closed (the tunnel closed) nothing goes idle any more: the idle
// transports are aborted, and sessions still running give theirs up when
// they end, so a closed tunnel keeps no connection open even while it is
// held.
//
// The key of a request is its host and port as the caller addressed them
// (before the tunnel re-addresses a copy), so through a relay each device
// keeps transports of its own.
//
// Invariants:
// - active holds only sessions whose transport still carries them: entries
//   whose transport let the session go without giving it back (abort) are
//   dropped at the next start or finish, so the map never grows over the
//   tunnel's life.
// - No transport is both active and idle.
//
// Threads: any thread; mutex_ guards both maps and is never held while a
// transport is called.
#ifndef CORE_TUNNEL_TUNNELHTTPSESSIONS_H_
#define CORE_TUNNEL_TUNNELHTTPSESSIONS_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class HTTPCallback;
class HTTPRequest;
class HTTPSession;
class HTTPTransport;
class Tunnel;

class TunnelHTTPSessions {
 public:
  // A finished transport goes idle while at most this many wait under its key.
  static constexpr std::size_t kIdleLimit = 3;

  TunnelHTTPSessions() = default;
  TunnelHTTPSessions(const TunnelHTTPSessions&) = delete;
  TunnelHTTPSessions& operator=(const TunnelHTTPSessions&) = delete;

  // A new session for request (what goes out) on behalf of callersRequest,
  // bound to a transport but not started. May raise the registry's
  // exception when no transport kind is registered.
  std::shared_ptr<HTTPSession> startSession(std::shared_ptr<HTTPRequest> request,
                                            std::shared_ptr<HTTPRequest> callersRequest,
                                            std::shared_ptr<HTTPCallback> callback, std::shared_ptr<Tunnel> tunnel);
  // startSession, then HTTPSession::start on the calling thread; a start
  // that raises forgets the session again and passes the exception on.
  std::shared_ptr<HTTPSession> startNow(std::shared_ptr<HTTPRequest> request,
                                        std::shared_ptr<HTTPRequest> callersRequest,
                                        std::shared_ptr<HTTPCallback> callback, std::shared_ptr<Tunnel> tunnel);
  // The session ended normally: its transport goes idle or is aborted.
  void sessionFinished(const std::shared_ptr<HTTPSession>& session);
  // A session that could not start: forgotten, its transport aborted.
  void sessionFailed(const std::shared_ptr<HTTPSession>& session);
  // Aborts the idle transports; from now on finished ones are aborted too.
  void close();
  // close, and every running session ends now: its callback hears reason
  // as the exchange's failure and its transport is aborted (loop thread).
  void abortRunning(const std::string& reason);

  // host + ":" + port of the request.
  static std::string transportKey(const HTTPRequest& request);

  // Sessions still carried by their transport.
  std::size_t activeCount();
  std::size_t idleCount(const std::string& key) const;

 private:
  void pruneLocked();

  mutable std::mutex mutex_;
  std::map<std::shared_ptr<HTTPSession>, std::shared_ptr<HTTPTransport>> active_;
  std::multimap<std::string, std::shared_ptr<HTTPTransport>> idle_;
  bool closed_ = false;
};

#endif  // CORE_TUNNEL_TUNNELHTTPSESSIONS_H_
