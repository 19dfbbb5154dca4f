/*
 * Defines the sink's virtual destructor; the interface itself holds nothing to release.
 */
#include "nas/reply/ReplySink.h"

ReplySink::~ReplySink() = default;
