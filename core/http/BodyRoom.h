// Room for a body held in one string. Fresh room costs a page fault per
// page as the bytes first land in it, and at 4 KiB a page those faults
// cost more than the bytes' copy itself; large room therefore asks the
// kernel for huge pages before anything is written into it.
//
// Invariants: the text's bytes stay as they were and its capacity is at
// least `room` afterwards; room below kHugeFrom is reserved exactly as
// std::string::reserve does. The huge pages are a hint: a kernel that
// refuses it gives ordinary pages and nothing else changes.
#ifndef CORE_HTTP_BODYROOM_H_
#define CORE_HTTP_BODYROOM_H_

#include <cstddef>
#include <string>

namespace bodyroom {

// Two huge pages: below this the faults cost little, and the room may be
// carved out of memory malloc shares with small allocations.
constexpr std::size_t kHugeFrom = std::size_t{4} << 20;

void reserve(std::string* text, std::size_t room);

}  // namespace bodyroom

#endif  // CORE_HTTP_BODYROOM_H_
