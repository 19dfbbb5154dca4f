/*
 * Defines the destructor through which implementations are deleted as FSInterface.
 */
#include "nas/cache/FSInterface.h"

FSInterface::~FSInterface() = default;
