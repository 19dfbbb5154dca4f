/*
 * Answers a test's control requests on the event loop of the given base. libevent hands each
 * request to onRequest, which passes it to answer; that matches method and path, calls the log or
 * a registered handler, and sends one reply. The helpers for JSON and whole-file writes stand
 * apart from the listener.
 */
#include "control_server.h"

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace testbed {

bool parseJsonObject(const std::string& text, Json::Value* out, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Valid JSON that is no object, such as "[1]", is refused too; the error then ends without
  // parser text.
  if (!reader->parse(text.data(), text.data() + text.size(), out, &errors) || !out->isObject()) {
    *error = "not a JSON object: " + errors;
    return false;
  }
  return true;
}

std::string jsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool writeFileWhole(const std::string& path, const std::string& text) {
  std::string aside = path + ".tmp";
  {
    // The block closes the stream before rename, so the buffered text has been written out by the
    // time the file takes its final name.
    std::ofstream out(aside);
    out << text;
    if (!out) return false;
  }
  return rename(aside.c_str(), path.c_str()) == 0;
}

ControlServer::ControlServer(event_base* base, RequestLog& log)
    : http_(evhttp_new(base)), log_(log) {
  evhttp_set_gencb(http_, &ControlServer::onRequest, this);
}

// Needs the event base still alive, so the base must be freed after this object.
ControlServer::~ControlServer() { evhttp_free(http_); }

int ControlServer::listen() {
  evhttp_bound_socket* socket = evhttp_bind_socket_with_handle(http_, "127.0.0.1", 0);
  if (!socket) return 0;
  sockaddr_storage address;
  ev_socklen_t length = sizeof address;
  if (getsockname(evhttp_bound_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&address),
                  &length) != 0)
    return 0;
  // The port was asked for as 0, so the one picked is read back from the socket, in network byte
  // order.
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void ControlServer::onRequest(evhttp_request* request, void* self) {
  static_cast<ControlServer*>(self)->answer(request);
}

void ControlServer::answer(evhttp_request* request) {
  // The URI includes any query, so "/log?x" matches no path and gets 404.
  std::string path = evhttp_request_get_uri(request);
  bool post = evhttp_request_get_command(request) == EVHTTP_REQ_POST;
  evbuffer* in = evhttp_request_get_input_buffer(request);
  std::string body(evbuffer_get_length(in), '\0');
  if (!body.empty()) evbuffer_copyout(in, &body[0], body.size());
  int status = 200;
  std::string reply;
  if (!post && path == "/log") {
    reply = log_.text();
  } else if (post && path == "/log/clear") {
    log_.clear();
  } else if (post && path == "/knobs" && knobs_) {
    // reply doubles as the error text, so a refused set answers 400 with the reason. Without a
    // registered handler the path falls through to 404.
    Json::Value knobs;
    if (!parseJsonObject(body, &knobs, &reply) || !knobs_(knobs, &reply)) status = 400;
  } else if (!post && path == "/stats" && stats_) {
    reply = jsonText(stats_());
  } else if (post && path == "/stats/reset" && reset_) {
    reset_();
  } else {
    status = 404;
    reply = "unknown control path";
  }
  evbuffer* out = evbuffer_new();
  evbuffer_add(out, reply.data(), reply.size());
  evhttp_send_reply(request, status, status == 200 ? "OK" : "Refused", out);
  evbuffer_free(out);
}

}  // namespace testbed
