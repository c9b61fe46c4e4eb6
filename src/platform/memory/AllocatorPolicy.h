// How the C allocator keeps memory for a program that handles many large, short-lived pictures.
#pragma once

namespace fq::memory {

// Call once, first thing in main, before any thread starts. Pictures of 128 KiB and more are
// mapped on their own and given back to the system when freed, freed space at the top of a heap
// goes back beyond 128 KiB, and the worker threads share a few heaps instead of one each: without
// this the allocator keeps hundreds of megabytes of freed decode buffers resident.
void tuneAllocatorForPictures();

// Gives the free memory inside the heaps back to the system. Small blocks freed between live ones
// stay resident otherwise: after a 10,000-photo folder's first screen the heaps held some 20 MB
// the program no longer used. Takes each heap's lock for a few milliseconds; any thread.
void returnFreedMemory();

} // namespace fq::memory
