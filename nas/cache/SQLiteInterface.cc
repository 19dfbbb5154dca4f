#include "cache/SQLiteInterface.h"

SQLiteInterface::~SQLiteInterface() = default;
