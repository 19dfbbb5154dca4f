/*
 * Gives the abstract forwarding interface's virtual destructor its single definition.
 */
#include "nas/proxy/HTTPRequestAsync.h"

HTTPRequestAsync::~HTTPRequestAsync() = default;
