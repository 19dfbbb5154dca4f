#include "proxy/HTTPRequestAsync.h"

HTTPRequestAsync::~HTTPRequestAsync() = default;
