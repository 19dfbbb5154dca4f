// LocalHttp: one HTTP/1.1 exchange with a server on 127.0.0.1 (the local
// servers, the simulated programs' control ports), Connection: close, the
// body read to the end. Enough for the demo's self-check; not a client.
#ifndef DEMO_LOCALHTTP_H_
#define DEMO_LOCALHTTP_H_

#include <string>

struct LocalReply {
  int status = -1;  // -1: no HTTP answer
  std::string body;
};

LocalReply localRequest(int port, const std::string& method, const std::string& target,
                        const std::string& body = "");

#endif  // DEMO_LOCALHTTP_H_
