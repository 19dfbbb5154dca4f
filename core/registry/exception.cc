/*
 * Out-of-line bodies for the registry's exceptions; what() returns literals, so the text outlives
 * the exception object.
 */
#include "core/registry/exception.h"

namespace papa {

exception::~exception() = default;

const char* exception::what() const { return "Unknown papa exception"; }

unregistered_creator::~unregistered_creator() = default;

const char* unregistered_creator::what() const { return "unregistered_creator"; }

}  // namespace papa
