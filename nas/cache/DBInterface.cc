#include "cache/DBInterface.h"

DBInterface::~DBInterface() = default;
