// The renderer benchmark's peer: a bare libevhtp server on 127.0.0.1 with
// no view tree behind it. Each POST /input is echoed as it came onto every
// open /events stream (server-sent events), and four pictures change 25
// times a second, made by the same encoder as the renderer fixture's and
// kept newest-only: each new one is announced on the streams ("img <view>
// <generation>") and GET /img/<view>/<generation> answers with the newest.
// Its own tiny page shows a tap target whose text the echo sets and loads
// each view's next picture once the last one has loaded, as the renderer's
// page does.
//
// Invariants: everything but start and the destructor runs on the peer's
// own thread and event base; the destructor has the next frame's turn end
// the streams and the loop, and joins the thread.
#ifndef BENCH_SSE_ECHO_PEER_H_
#define BENCH_SSE_ECHO_PEER_H_

#include <evhtp/evhtp.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "test_jpeg.h"

namespace benchpeer {

class SseEchoPeer {
 public:
  static constexpr int kPictures = 4;
  static constexpr std::uint64_t kMaxBody = 64 * 1024;

  SseEchoPeer() = default;
  ~SseEchoPeer() {
    // The next frame's turn ends it, on the peer's thread.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (frames_ != nullptr) event_free(frames_);
    if (htp_ != nullptr) evhtp_free(htp_);
    if (base_ != nullptr) event_base_free(base_);
  }
  SseEchoPeer(const SseEchoPeer&) = delete;
  SseEchoPeer& operator=(const SseEchoPeer&) = delete;

  // Listens on a free port and starts the pictures; false when it cannot.
  bool start() {
    base_ = event_base_new();
    htp_ = base_ != nullptr ? evhtp_new(base_, nullptr) : nullptr;
    if (htp_ == nullptr) return false;
    evhtp_enable_flag(htp_, EVHTP_FLAG_ENABLE_NODELAY);
    evhtp_set_max_body_size(htp_, kMaxBody);  // an input batch is a few bytes
    evhtp_set_gencb(htp_, &SseEchoPeer::onRequest, this);
    if (evhtp_bind_socket(htp_, "ipv4:127.0.0.1", 0, 128) != 0 || htp_->server == nullptr) return false;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(evconnlistener_get_fd(htp_->server), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    port_ = ntohs(address.sin_port);
    frames_ = event_new(base_, -1, EV_PERSIST, &SseEchoPeer::onFrame, this);
    const timeval every{0, 40000};
    event_add(frames_, &every);
    thread_ = std::thread([base = base_] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    return true;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  struct Picture {
    std::uint64_t generation = 0;
    std::shared_ptr<const std::string> bytes;
  };

  static constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>echo</title>
<style>body{margin:0;touch-action:none;user-select:none;font:14px sans-serif}
#tap{position:absolute;left:10px;top:10px;width:140px;height:44px;background:#ccd}
img{position:absolute;width:150px;height:112px}</style></head>
<body><div id="tap"><span>Count 0</span></div>
<script>
"use strict";
const pictures = [];
for (let i = 0; i < 4; ++i) {
  const img = document.createElement("img");
  img.style.left = (10 + (i % 2) * 155) + "px";
  img.style.top = (70 + Math.floor(i / 2) * 117) + "px";
  const p = {img: img, wanted: 0, shown: 0, loading: false};
  img.addEventListener("load", () => { p.loading = false; p.shown = Number(img.dataset.requested); next(i); });
  img.addEventListener("error", () => { p.loading = false; });
  document.body.appendChild(img);
  pictures.push(p);
}
function next(i) {
  const p = pictures[i];
  if (p.loading || p.wanted <= p.shown) return;
  p.loading = true;
  p.img.dataset.requested = String(p.wanted);
  p.img.src = "/img/" + i + "/" + p.wanted;
}
let taps = 0;
document.getElementById("tap").addEventListener("touchend", (e) => {
  e.preventDefault();
  fetch("/input", {method: "POST", body: JSON.stringify({tap: ++taps})});
});
const events = new EventSource("/events");
events.onmessage = (e) => {
  if (e.data.startsWith("img ")) {
    const [, view, generation] = e.data.split(" ");
    pictures[Number(view)].wanted = Number(generation);
    next(Number(view));
    return;
  }
  document.querySelector("#tap span").textContent = "Count " + JSON.parse(e.data).tap;
};
</script></body></html>
)HTML";

  static void reply(evhtp_request_t* request, evhtp_res status, const std::string& type = "",
                    const std::string& body = "") {
    if (!type.empty()) {
      evhtp_headers_add_header(request->headers_out, evhtp_header_new("Content-Type", type.c_str(), 0, 1));
    }
    evhtp_headers_add_header(request->headers_out, evhtp_header_new("Cache-Control", "no-store", 0, 0));
    if (!body.empty()) evbuffer_add(request->buffer_out, body.data(), body.size());
    evhtp_send_reply(request, status);
  }

  static void onRequest(evhtp_request_t* request, void* arg) {
    auto* self = static_cast<SseEchoPeer*>(arg);
    const std::string path = request->uri != nullptr && request->uri->path != nullptr &&
                                     request->uri->path->full != nullptr
                                 ? request->uri->path->full
                                 : "";
    const bool post = evhtp_request_get_method(request) == htp_method_POST;
    if (post && path == "/input") {
      const std::size_t length = evbuffer_get_length(request->buffer_in);
      std::string body(length, '\0');
      evbuffer_copyout(request->buffer_in, body.data(), length);
      // One line of JSON: one data line.
      if (body.find('\n') == std::string::npos) self->fanOut("data: " + body + "\n\n");
      return reply(request, EVHTP_RES_NOCONTENT);
    }
    if (path == "/") return reply(request, EVHTP_RES_OK, "text/html; charset=utf-8", kPage);
    if (path == "/events") {
      evhtp_headers_add_header(request->headers_out, evhtp_header_new("Content-Type", "text/event-stream", 0, 0));
      evhtp_headers_add_header(request->headers_out, evhtp_header_new("Cache-Control", "no-store", 0, 0));
      evhtp_request_set_hook(request, evhtp_hook_on_request_fini,
                             reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(&SseEchoPeer::onStreamEnd)),
                             self);
      evhtp_send_reply_chunk_start(request, EVHTP_RES_OK);
      self->streams_.insert(request);
      send(request, ":\n\n");
      return;
    }
    if (path.rfind("/img/", 0) == 0) {
      const int view = std::atoi(path.c_str() + 5);
      if (view < 0 || view >= kPictures || !self->pictures_[view].bytes) return reply(request, EVHTP_RES_NOTFOUND);
      const Picture& picture = self->pictures_[view];
      evhtp_headers_add_header(request->headers_out,
                               evhtp_header_new("X-Generation", std::to_string(picture.generation).c_str(), 0, 1));
      auto* held = new std::shared_ptr<const std::string>(picture.bytes);
      evbuffer_add_reference(
          request->buffer_out, (*held)->data(), (*held)->size(),
          [](const void*, size_t, void* extra) { delete static_cast<std::shared_ptr<const std::string>*>(extra); },
          held);
      return reply(request, EVHTP_RES_OK, "image/jpeg");
    }
    reply(request, EVHTP_RES_NOTFOUND);
  }

  static evhtp_res onStreamEnd(evhtp_request_t* request, void* arg) {
    static_cast<SseEchoPeer*>(arg)->streams_.erase(request);
    return EVHTP_RES_OK;
  }

  static void send(evhtp_request_t* stream, const std::string& text) {
    evbuffer* piece = evbuffer_new();
    evbuffer_add(piece, text.data(), text.size());
    evhtp_send_reply_chunk(stream, piece);
    evbuffer_free(piece);
  }

  void fanOut(const std::string& text) {
    for (evhtp_request_t* stream : std::set<evhtp_request_t*>(streams_)) send(stream, text);
  }

  // The same pictures as the fixture's, newest only.
  static void onFrame(evutil_socket_t, short, void* arg) {
    auto* self = static_cast<SseEchoPeer*>(arg);
    if (self->stopping_) return self->shutDown();
    ++self->frame_;
    for (int i = 0; i < kPictures; ++i) {
      Picture& picture = self->pictures_[i];
      picture.bytes = std::make_shared<const std::string>(rendererfixture::testJpeg(160, 120, self->frame_ * (i + 1)));
      picture.generation = self->frame_;
      self->fanOut("data: img " + std::to_string(i) + " " + std::to_string(picture.generation) + "\n\n");
    }
  }

  void shutDown() {
    event_del(frames_);
    for (evhtp_request_t* stream : std::set<evhtp_request_t*>(streams_)) {
      evhtp_connection_free(evhtp_request_get_connection(stream));
    }
    streams_.clear();
    if (htp_->server != nullptr) evhtp_unbind_socket(htp_);
    event_base_loopbreak(base_);
  }

  event_base* base_ = nullptr;
  evhtp_t* htp_ = nullptr;
  event* frames_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::uint16_t port_ = 0;
  unsigned frame_ = 0;
  Picture pictures_[kPictures];
  std::set<evhtp_request_t*> streams_;  // the peer's thread only
};

}  // namespace benchpeer

#endif  // BENCH_SSE_ECHO_PEER_H_
