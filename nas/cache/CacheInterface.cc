/*
 * Gives the interface's virtual destructor its one out-of-line definition.
 */
#include "cache/CacheInterface.h"

CacheInterface::~CacheInterface() = default;
