#include "reply/ReplySink.h"

ReplySink::~ReplySink() = default;
