// When a plane or a zeroed buffer comes from a fresh mapping and when from the heap, and how
// the planes of a record lie in their mappings. A record keeps how its planes were made
// (Image::planeHome and the sizes beside it), so they are released exactly as they were taken.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/memory_budget.h"
#include "image/record.h"

// Gives the record count zero-filled planes of planeBytes each (plane0 first) and records how
// they are held. On failure it gives back whatever it took and the record holds no plane.
int AllocPlanes(Image* image, int count, size_t planeBytes);
// Releases the record's count planes as they were made and clears their pointers and the
// record of how they were held.
void FreePlanes(Image* image, int count);

// A zero-filled block of bytes (more than 0) for a zeroed buffer, or null; FreeBufferBlock
// takes the same size.
uint8_t* AllocBufferBlock(size_t bytes);
void FreeBufferBlock(uint8_t* block, size_t bytes);
// The first to bytes of such a block will never be touched again; the first from bytes went
// with earlier calls. A mapped block frees the whole units of 2 MiB (huge pages) that now lie
// before its byte to, and they fault when touched; a block on the heap keeps its memory, and
// under AddressSanitizer the bytes [from, to) are poisoned, so that a touch is reported there.
void DiscardBufferBlock(uint8_t* block, size_t bytes, size_t from, size_t to);

// A zero-filled buffer counted against the budget, or null; FreeZeroedBuffer takes the same
// budget and size. A large one is a fresh mapping on a huge-page boundary, like a large plane:
// it costs neither a pass of zeroing nor a page fault for every 4 KiB.
uint8_t* AllocZeroedBuffer(MemoryBudget* budget, size_t bytes);
void FreeZeroedBuffer(MemoryBudget* budget, uint8_t* buffer, size_t bytes);
// A buffer whose user is done with parts of it before it is done with all of it: those parts
// stop counting at once (ReleaseMemory, to the byte, by the user), and the memory of a prefix
// that will never be touched again goes back to the system as it grows (DiscardBufferPrefix:
// the first to bytes are done with, the first from went with earlier calls; only whole huge
// pages go, which then fault when touched). FreeGivenBackBuffer frees such a buffer and
// releases what still counts: the size less the bytes already released.
void DiscardBufferPrefix(uint8_t* buffer, size_t bytes, size_t from, size_t to);
void FreeGivenBackBuffer(MemoryBudget* budget, uint8_t* buffer, size_t bytes, size_t released);
