// The memory budget of the run. One running total for the whole process counts every image
// buffer (AllocImage takes, FreeImage gives back) and every other large buffer reserved below;
// a request that would take the total past the budget is refused. The budget is half the
// machine's physical memory (a fixed IMAGE_MEMORY_BUDGET in fuzz builds); a decimal byte count
// in the environment variable REZOMAT_MEMORY_LIMIT, read once, sets it instead, up to the whole
// physical memory; a value that is not such a count is ignored.
#pragma once
#include <cstddef>
#include <cstdint>

uint64_t MemoryBudget();
uint64_t MemoryTaken();   // bytes counted now
uint64_t MemoryLeft();    // MemoryBudget() - MemoryTaken()
// Counts bytes against the budget: IMG_OK, or 0 (nothing counted) when they do not fit.
int ReserveMemory(uint64_t bytes);
// Gives back bytes that ReserveMemory counted.
void ReleaseMemory(uint64_t bytes);
// A zero-filled buffer counted against the budget, or null; FreeZeroedBuffer takes the same
// size. A large one is a fresh mapping on a huge-page boundary, like a large plane: it costs
// neither a pass of zeroing nor a page fault for every 4 KiB.
uint8_t* AllocZeroedBuffer(size_t bytes);
void FreeZeroedBuffer(uint8_t* buffer, size_t bytes);
// A buffer whose user is done with parts of it before it is done with all of it: those parts
// stop counting at once (ReleaseMemory, to the byte, by the user), and the memory of a prefix
// that will never be touched again goes back to the system as it grows (DiscardBufferPrefix:
// the first to bytes are done with, the first from went with earlier calls; only whole huge
// pages go, which then fault when touched). FreeGivenBackBuffer frees such a buffer and
// releases what still counts: the size less the bytes already released.
void DiscardBufferPrefix(uint8_t* buffer, size_t bytes, size_t from, size_t to);
void FreeGivenBackBuffer(uint8_t* buffer, size_t bytes, size_t released);
