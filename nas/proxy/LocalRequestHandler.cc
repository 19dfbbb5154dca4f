/*
 * Gives the handler interface its virtual destructor, defined out of line.
 */
#include "nas/proxy/LocalRequestHandler.h"

LocalRequestHandler::~LocalRequestHandler() = default;
