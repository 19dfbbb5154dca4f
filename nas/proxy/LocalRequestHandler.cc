#include "proxy/LocalRequestHandler.h"

LocalRequestHandler::~LocalRequestHandler() = default;
