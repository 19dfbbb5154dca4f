#include "nas/localapi/BoundedBody.h"

void BoundedBody::append(const void* data, std::size_t length) {
  if (overflowed_ || data == nullptr || length == 0) return;
  // Compared against the room left, never as a sum that could wrap.
  if (length > bound_ - text_.size()) {
    overflowed_ = true;
    std::string().swap(text_);
    return;
  }
  text_.append(static_cast<const char*>(data), length);
}

void BoundedBody::clear() {
  overflowed_ = false;
  std::string().swap(text_);
}
