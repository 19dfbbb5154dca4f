/* Compiler and platform definitions of the embedded stack on Linux. */
#ifndef HR_LWIP_ARCH_CC_H
#define HR_LWIP_ARCH_CC_H

#include <stdio.h>
#include <stdlib.h>

#define LWIP_PLATFORM_DIAG(x) do { printf x; } while (0)
/* A broken invariant of the stack ends the process rather than corrupt it. */
#define LWIP_PLATFORM_ASSERT(x) do { fprintf(stderr, "lwIP assertion: %s\n", x); abort(); } while (0)
#define LWIP_NO_UNISTD_H 0

#endif /* HR_LWIP_ARCH_CC_H */
