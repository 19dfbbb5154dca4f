// Percent-encoding of a URI component: letters, digits and "-", ".", "_",
// "~" (RFC 3986 unreserved) stay; every other byte becomes "%" and two
// upper-case hexadecimal digits (a blank "%20", a slash "%2F").
#ifndef CODEC_PERCENTENCODE_H_
#define CODEC_PERCENTENCODE_H_

#include <string>

std::string percentEncode(const std::string& text);
// The reverse: "%" and two hexadecimal digits (either case) become that
// byte, NUL included; a "%" without two digits after it stays as it is.
std::string percentDecode(const std::string& text);
// The value of one hexadecimal digit (either case); -1 for any other byte.
int hexDigitValue(char c);

#endif  // CODEC_PERCENTENCODE_H_
