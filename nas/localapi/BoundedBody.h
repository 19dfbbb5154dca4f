// BoundedBody: a reply body kept whole in memory up to a bound, for the
// small JSON answers the cache reads itself ("props", an operation's "hc").
// An answer longer than the bound is none of those: the holder then drops
// what it kept, keeps nothing more and says it overflowed.
//
// Invariants: text().size() <= bound() at every moment, whatever lengths
// are appended (no sum of lengths can wrap past the check); once
// overflowed, it stays so and holds nothing until clear().
#ifndef NAS_LOCALAPI_BOUNDEDBODY_H_
#define NAS_LOCALAPI_BOUNDEDBODY_H_

#include <cstddef>
#include <string>

class BoundedBody {
 public:
  explicit BoundedBody(std::size_t bound) : bound_(bound) {}

  // Appends length bytes at data; null or empty appends nothing.
  void append(const void* data, std::size_t length);
  bool overflowed() const { return overflowed_; }
  const std::string& text() const { return text_; }
  std::size_t bound() const { return bound_; }
  // Empties the holder and gives its memory back.
  void clear();

 private:
  std::size_t bound_;
  bool overflowed_ = false;
  std::string text_;
};

#endif  // NAS_LOCALAPI_BOUNDEDBODY_H_
