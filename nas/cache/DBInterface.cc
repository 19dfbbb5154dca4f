/*
 * Defines the destructor out of line, so deletion through DBInterface reaches the implementation.
 */
#include "nas/cache/DBInterface.h"

DBInterface::~DBInterface() = default;
