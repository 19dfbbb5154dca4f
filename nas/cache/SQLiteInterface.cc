/*
 * Defines the destructor through which back ends are deleted as SQLiteInterface.
 */
#include "nas/cache/SQLiteInterface.h"

SQLiteInterface::~SQLiteInterface() = default;
