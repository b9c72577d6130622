// The memory budget of the run: its size, read once, and one running total that rises with
// every buffer counted and falls as each is given back.
#include "image/memory_budget.h"

#include <atomic>
#include <cstdlib>

#include "image/image.h"
#include "image/plane_mapping.h"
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
static uint64_t ReadBudget()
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

static std::atomic<uint64_t> memoryTaken{0};   // never above the budget

uint64_t MemoryBudget()
{
    static const uint64_t budget = ReadBudget();   // read once, on first use
    return budget;
}

uint64_t MemoryTaken()
{
    return memoryTaken.load();
}

uint64_t MemoryLeft()
{
    return MemoryBudget() - memoryTaken.load();
}

int ReserveMemory(uint64_t bytes)
{
    const uint64_t budget = MemoryBudget();
    uint64_t taken = memoryTaken.load();
    do {
        if (bytes > budget - taken) return 0;                          // beyond the budget
    } while (!memoryTaken.compare_exchange_weak(taken, taken + bytes));
    return IMG_OK;
}

void ReleaseMemory(uint64_t bytes)
{
    memoryTaken.fetch_sub(bytes);
}

uint8_t* AllocZeroedBuffer(size_t bytes)
{
    if (!ReserveMemory(bytes)) return nullptr;
    uint8_t* buffer = AllocBufferBlock(bytes ? bytes : 1);
    if (!buffer) ReleaseMemory(bytes);
    return buffer;
}

void FreeZeroedBuffer(uint8_t* buffer, size_t bytes)
{
    FreeGivenBackBuffer(buffer, bytes, 0);
}

void DiscardBufferPrefix(uint8_t* buffer, size_t bytes, size_t from, size_t to)
{
    if (buffer) DiscardBufferBlock(buffer, bytes ? bytes : 1, from, to);
}

void FreeGivenBackBuffer(uint8_t* buffer, size_t bytes, size_t released)
{
    if (!buffer) return;
    FreeBufferBlock(buffer, bytes ? bytes : 1);
    ReleaseMemory(bytes - released);
}
