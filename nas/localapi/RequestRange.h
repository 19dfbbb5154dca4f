// parseRequestRange: the byte range a read asks for, against an entry of
// size bytes. The text comes from the "Range" header, else from the cookie
// "RANGE" of the "Cookie" header (up to its ";" or ","); a unit other than
// "bytes" (in any case) is no range. Forms: first-last, first- (to the end),
// -count (the last count bytes). Numbers are decimal, 64-bit, checked for overflow.
//
// Outcomes: kNone for no range or a malformed one (a last below the first,
// several ranges, a text over 63 bytes); kUnsatisfiable for a first byte at
// or past the size, or an empty suffix; kRange otherwise, with the range
// clamped to the entry (a suffix beyond the size is the whole entry).
#ifndef NAS_LOCALAPI_REQUESTRANGE_H_
#define NAS_LOCALAPI_REQUESTRANGE_H_

#include <cstdint>
#include <string>

class EvHTPRequest;

enum class RequestRange { kNone, kRange, kUnsatisfiable };

RequestRange parseRequestRange(EvHTPRequest& request, int64_t size, int64_t* offset, int64_t* length);
// The same for the texts themselves (rangeHeader null when absent).
RequestRange parseRangeText(const char* rangeHeader, const char* cookieHeader, int64_t size,
                            int64_t* offset, int64_t* length);

#endif  // NAS_LOCALAPI_REQUESTRANGE_H_
