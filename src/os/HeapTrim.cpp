// Giving freed heap memory back to the system.
#include "os/HeapTrim.h"

#include <malloc.h>

namespace lpd {

void ReturnFreeHeap() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace lpd
