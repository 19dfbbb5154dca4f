// A TLS connection let go of while its records still wait in its socket's
// queue: the client gets every byte and then the close, whichever callback
// lets go of it (the proxy does from the connection's own write callback,
// once an answer's last bytes were encrypted); a client that stops reading
// is let go after the linger.
#include "listener.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "event_base.h"
#include "support/loop_beside_client.h"
#include "support/peer_process.h"
#include "tls_context.h"

namespace testbed {
namespace {

using std::chrono::steady_clock;

enum class LetGoFrom { kWriteCallback, kTimer };

// What the server did before it let go of its one connection.
struct LetGo {
  uint64_t sent = 0;
  int socket = -1;  // the descriptor under the connection
};

// The server's side of the one connection: writes 16 KiB pieces until
// records wait in the socket's queue behind a full system buffer (the
// client does not read yet), then lets go of the connection.
class QueueingSender {
 public:
  QueueingSender(event_base* base, LetGoFrom from) : base_(base), from_(from) {}

  void accepted(bufferevent* connection) {
    connection_ = connection;
    bufferevent_setcb(connection, nullptr, &QueueingSender::onWritten, &QueueingSender::onEvent, this);
    bufferevent_enable(connection, EV_WRITE);
    writePiece();
  }
  std::future<LetGo> letGo() { return letGo_.get_future(); }

 private:
  static void onWritten(bufferevent*, void* self) { static_cast<QueueingSender*>(self)->written(); }
  static void onEvent(bufferevent*, short what, void* self) {
    if (!(what & BEV_EVENT_CONNECTED)) static_cast<QueueingSender*>(self)->failed();
  }
  static void onTimer(evutil_socket_t, short, void* self) { static_cast<QueueingSender*>(self)->release(); }

  void writePiece() {
    const std::string piece(16 * 1024, 'x');
    bufferevent_write(connection_, piece.data(), piece.size());
    done_.sent += piece.size();
  }

  // Everything written so far is encrypted. Small pieces: the socket's
  // queue takes them all until the system's buffer is full.
  void written() {
    bufferevent* socket = bufferevent_get_underlying(connection_);
    pollfd room{bufferevent_getfd(socket), POLLOUT, 0};
    if (evbuffer_get_length(bufferevent_get_output(socket)) == 0 || poll(&room, 1, 0) != 0) return writePiece();
    done_.socket = room.fd;
    bufferevent_setcb(connection_, nullptr, nullptr, nullptr, nullptr);
    if (from_ == LetGoFrom::kWriteCallback) return release();
    const timeval now{0, 0};
    event_base_once(base_, -1, EV_TIMEOUT, &QueueingSender::onTimer, this, &now);
  }

  void release() {
    releaseConnection(connection_);
    letGo_.set_value(done_);
  }

  void failed() {
    bufferevent_free(connection_);
    letGo_.set_value(LetGo());
  }

  event_base* base_;
  LetGoFrom from_;
  bufferevent* connection_ = nullptr;
  LetGo done_;
  std::promise<LetGo> letGo_;
};

// A blocking TLS client whose small receive buffer makes the server's bytes
// back up; each read gives up after 20 s.
class QueueClient {
 public:
  explicit QueueClient(int port) : context_(SSL_CTX_new(TLS_client_method())) {
    testsupport::LoopbackOptions options;
    options.readBoundSeconds = 20;
    options.receiveBuffer = 64 * 1024;
    fd_ = testsupport::connectLoopback(port, options);
    ssl_ = SSL_new(context_);
    connected_ = fd_ >= 0 && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
  }
  ~QueueClient() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }

  // Reads until the connection ends or a read gives up; *closed: it ended
  // with the server's close.
  uint64_t readAll(bool* closed) {
    std::string buffer(64 * 1024, '\0');
    uint64_t received = 0;
    int n;
    while ((n = SSL_read(ssl_, &buffer[0], static_cast<int>(buffer.size()))) > 0) received += static_cast<uint64_t>(n);
    char byte;
    *closed = recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
    return received;
  }

 private:
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

// One TLS listener on a loop in the test's thread, beside a client thread;
// the loop runs until the client is done.
class ReleaseConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_ = makeSelfSignedServerContext(&error_);
    ASSERT_NE(tls_, nullptr) << error_;
  }
  void TearDown() override {
    if (tls_) SSL_CTX_free(tls_);
  }

  using Client = std::function<void(int port, std::future<LetGo> letGo)>;
  void run(LetGoFrom from, const Client& client) {
    event_base* base = newPreciseEventBase();
    ASSERT_NE(base, nullptr);
    {
      QueueingSender sender(base, from);
      Listener listener(base, "public", Security::kTls, tls_,
                        [&](bufferevent* connection, bool) { sender.accepted(connection); });
      ASSERT_TRUE(listener.open("127.0.0.1", 0, &error_)) << error_;
      std::future<LetGo> letGo = sender.letGo();
      testsupport::runLoopBesideClient(base, [&, port = listener.port()] { client(port, std::move(letGo)); });
    }
    event_base_free(base);
  }

  SSL_CTX* tls_ = nullptr;
  std::string error_;
};

TEST_F(ReleaseConnectionTest, QueuedRecordsReachTheClientAndThenTheConnectionCloses) {
  const struct {
    const char* name;
    LetGoFrom from;
  } cases[] = {
      {"from the connection's write callback", LetGoFrom::kWriteCallback},
      {"from a timer", LetGoFrom::kTimer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.from, [](int port, std::future<LetGo> letGo) {
      QueueClient client(port);
      ASSERT_TRUE(client.connected());
      ASSERT_EQ(letGo.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the server never let go";
      const LetGo done = letGo.get();
      ASSERT_GT(done.sent, 0u);
      bool closed = false;
      EXPECT_EQ(client.readAll(&closed), done.sent);
      EXPECT_TRUE(closed) << "the connection stayed open after its last byte";
    });
  }
}

TEST_F(ReleaseConnectionTest, AClientThatStopsReadingIsLetGoAfterTheLinger) {
  run(LetGoFrom::kWriteCallback, [](int port, std::future<LetGo> letGo) {
    QueueClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(letGo.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the server never let go";
    const LetGo done = letGo.get();
    ASSERT_GE(done.socket, 0);
    // Nothing of the queue leaves; the server's socket closes once the
    // linger has passed without progress.
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(kLingerMs) + std::chrono::seconds(15);
    bool open = true;
    while (open && steady_clock::now() < deadline) {
      open = fcntl(done.socket, F_GETFD) != -1 || errno != EBADF;
      if (open) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(open) << "the server's socket is still open";
  });
}

}  // namespace
}  // namespace testbed
