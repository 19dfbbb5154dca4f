#include "cache/FSInterface.h"

FSInterface::~FSInterface() = default;
