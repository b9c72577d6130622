// Memory budgets. A budget counts the bytes that its work holds now (every image buffer:
// AllocImage takes, FreeImage gives back; and every other large buffer reserved here) and
// refuses a request that would take its total past its limit. A budget may stand inside a
// larger one (a job's own inside a budget that several jobs share, inside the process's): a
// request then counts in each of them, and fits only when it fits in all of them.
//
// The default limit is half the machine's physical memory (a fixed IMAGE_MEMORY_BUDGET in fuzz
// builds); a decimal byte count in the environment variable REZOMAT_MEMORY_LIMIT sets it
// instead, up to the whole physical memory; a value that is not such a count is ignored.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct MemoryBudget {
    std::atomic<uint64_t> taken;   // never above limit
    uint64_t limit;
    MemoryBudget* outer;           // counts every request too, or null
    const MemoryBudget* refusedBy; // the budget (this or an outer one) that refused the last
                                   // request refused here; set by the thread that reserves
};

// The default limit, read from the machine and the environment at each call.
uint64_t DefaultMemoryLimit();
// Sets up a budget with nothing taken.
void InitMemoryBudget(MemoryBudget* budget, uint64_t limit, MemoryBudget* outer);

uint64_t MemoryTaken(const MemoryBudget* budget);   // bytes counted now
// What may still be taken: the least that this budget and every outer one have left.
uint64_t MemoryLeft(const MemoryBudget* budget);
// Counts bytes against the budget and every outer one: IMG_OK, or 0 (nothing counted, and
// refusedBy names the budget) when they do not fit in one of them.
int ReserveMemory(MemoryBudget* budget, uint64_t bytes);
// Gives back bytes that ReserveMemory counted.
void ReleaseMemory(MemoryBudget* budget, uint64_t bytes);
