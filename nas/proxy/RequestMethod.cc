/*
 * Translates libevhtp's method numbers into the program's own kinds, and those into text; both
 * switches end in a default, so HEAD becomes kOther and prints as "?".
 */
#include "nas/proxy/RequestMethod.h"

#include <evhtp/evhtp.h>

RequestMethod requestMethodOf(int htpMethod) {
  switch (htpMethod) {
    case htp_method_GET: return RequestMethod::kGet;
    case htp_method_POST: return RequestMethod::kPost;
    case htp_method_PUT: return RequestMethod::kPut;
    default: return RequestMethod::kOther;
  }
}

const char* methodName(RequestMethod method) {
  switch (method) {
    case RequestMethod::kGet: return "GET";
    case RequestMethod::kPost: return "POST";
    case RequestMethod::kPut: return "PUT";
    default: return "?";
  }
}
