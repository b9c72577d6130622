// Memory budgets: a limit and a running total per budget, counted with atomic operations, so
// that the jobs that share an outer budget may run on different threads.
#include "image/memory_budget.h"

#include <cstdlib>

#include "image/result.h"
#include "platform/platform.h"

// The machine's physical memory, or the fixed budget of a fuzz build.
static uint64_t MachineMemory()
{
#ifdef IMAGE_MEMORY_BUDGET
    return uint64_t{IMAGE_MEMORY_BUDGET};
#else
    const uint64_t bytes = PhysicalMemoryBytes();
    return bytes ? bytes : UINT64_MAX;                                 // unknown: no extra limit
#endif
}

// REZOMAT_MEMORY_LIMIT as a byte count: decimal digits only, no sign, no overflow. 0 when the
// variable is missing or not such a count.
static int EnvironmentBudget(uint64_t* bytes)
{
    const char* text = getenv("REZOMAT_MEMORY_LIMIT");
    if (!text || !*text) return 0;
    uint64_t value = 0;
    for (const char* c = text; *c; c++) {
        if (*c < '0' || *c > '9') return 0;                            // not a byte count
        const uint64_t digit = static_cast<uint64_t>(*c - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;              // beyond 64 bits
        value = value * 10 + digit;
    }
    *bytes = value;
    return IMG_OK;
}

// Half the machine's memory by default: one run must leave room for the system and the
// programs beside it, and a few bytes claiming a picture of all of the machine's memory would
// otherwise drive it into swap. The variable sets any budget up to the whole of it.
uint64_t DefaultMemoryLimit()
{
    const uint64_t machine = MachineMemory();
#ifdef IMAGE_MEMORY_BUDGET
    uint64_t budget = machine;
#else
    uint64_t budget = machine / 2;
#endif
    uint64_t given;
    if (EnvironmentBudget(&given)) budget = given < machine ? given : machine;
    return budget;
}

void InitMemoryBudget(MemoryBudget* budget, uint64_t limit, MemoryBudget* outer)
{
    budget->taken.store(0);
    budget->limit = limit;
    budget->outer = outer;
    budget->refusedBy = nullptr;
}

uint64_t MemoryTaken(const MemoryBudget* budget)
{
    return budget->taken.load();
}

uint64_t MemoryLeft(const MemoryBudget* budget)
{
    uint64_t least = UINT64_MAX;
    for (const MemoryBudget* b = budget; b; b = b->outer) {
        const uint64_t taken = b->taken.load();
        const uint64_t left = taken < b->limit ? b->limit - taken : 0;
        if (left < least) least = left;
    }
    return least;
}

// Counts bytes in one budget alone.
static int ReserveOne(MemoryBudget* budget, uint64_t bytes)
{
    uint64_t taken = budget->taken.load();
    do {
        if (taken > budget->limit || bytes > budget->limit - taken) return 0;   // beyond it
    } while (!budget->taken.compare_exchange_weak(taken, taken + bytes));
    return IMG_OK;
}

int ReserveMemory(MemoryBudget* budget, uint64_t bytes)
{
    for (MemoryBudget* b = budget; b; b = b->outer) {
        if (ReserveOne(b, bytes)) continue;
        for (MemoryBudget* undo = budget; undo != b; undo = undo->outer)   // the inner ones
            undo->taken.fetch_sub(bytes);
        budget->refusedBy = b;
        return 0;
    }
    return IMG_OK;
}

void ReleaseMemory(MemoryBudget* budget, uint64_t bytes)
{
    for (MemoryBudget* b = budget; b; b = b->outer) b->taken.fetch_sub(bytes);
}
