// Giving freed heap memory back to the system.
#pragma once

namespace lpd {

// The C library keeps the memory of freed blocks for the process's later allocations;
// after many small blocks have gone (the objects of thousands of closed connections)
// their pages stay resident. This returns every whole free page of the heap to the
// system (glibc's malloc_trim). It walks the heap once: call it after such a wave, not
// per block.
void ReturnFreeHeap();

} // namespace lpd
