// Percent-encoding of a URI component: letters, digits and "-", ".", "_",
// "~" (RFC 3986 unreserved) stay; every other byte becomes "%" and two
// upper-case hexadecimal digits (a blank "%20", a slash "%2F").
#ifndef CORE_CODEC_PERCENTENCODE_H_
#define CORE_CODEC_PERCENTENCODE_H_

#include <string>

std::string percentEncode(const std::string& text);

#endif  // CORE_CODEC_PERCENTENCODE_H_
