// The shared half of the output layer.
#include "platform/output_stream.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#ifdef PLATFORM_OUTPUT_FAULTS
#include "platform/output_faults.h"
#endif

constexpr size_t OUTPUT_BUFFER_BYTES = 256 * 1024;   // large blocks for whole-row writes

void StartOutputStream(OutputFile* out)
{
    out->buffer = static_cast<char*>(malloc(OUTPUT_BUFFER_BYTES));
    if (out->buffer) setvbuf(out->file, out->buffer, _IOFBF, OUTPUT_BUFFER_BYTES);
}

int EndOutputStream(OutputFile* out, int ok)
{
    if (fflush(out->file) != 0) ok = 0;
    if (ferror(out->file)) ok = 0;
    if (ok && !SettleOutputStream(out)) ok = 0;
    if (fclose(out->file) != 0) ok = 0;
    out->file = nullptr;
    return ok;
}

char* CopyText(const char* text)
{
    const size_t bytes = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(bytes));
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

void ReleaseOutput(OutputFile* out)
{
    free(out->targetPath);
    free(out->tempPath);
    free(out->buffer);
    out->targetPath = nullptr;
    out->tempPath = nullptr;
    out->buffer = nullptr;
    out->file = nullptr;
}

struct PendingSlot {
    std::atomic<const void*> record;   // the temporary file's record, or null
    std::atomic<int> taken;            // nonzero while an output owns the slot
    std::atomic<int> creating;         // nonzero while the output creates its file
    PendingSlot* next;                 // set before the slot joins the list, never changed
};

static_assert(std::atomic<const void*>::is_always_lock_free, "a signal handler reads records");
static_assert(std::atomic<int>::is_always_lock_free, "slots are taken without locks");
static_assert(std::atomic<PendingSlot*>::is_always_lock_free, "a signal handler walks the list");

// The one process-wide list of temporary files, which a signal handler has to find.
static std::atomic<PendingSlot*> pendingSlots{nullptr};
static std::atomic<int> pendingCleanup{0};

PendingSlot* TakePendingSlot()
{
    for (PendingSlot* slot = pendingSlots.load(); slot; slot = slot->next) {
        int idle = 0;
        if (slot->taken.compare_exchange_strong(idle, 1)) return slot;
    }
    void* memory = malloc(sizeof(PendingSlot));
    if (!memory) return nullptr;
    PendingSlot* slot = new (memory) PendingSlot;   // never freed: a handler may be walking by
    slot->record.store(nullptr);
    slot->taken.store(1);
    slot->creating.store(0);
    slot->next = pendingSlots.load();
    while (!pendingSlots.compare_exchange_weak(slot->next, slot)) {
    }
    return slot;
}

// Every step is sequentially consistent: a cleanup that marks itself begun before it reads a
// slot either sees a record withdrawn or is seen by the one who withdraws it, and either sees
// a create in progress (and waits for it) or is seen by the one who would begin it.
int SetPendingSlot(PendingSlot* slot, const void* record)
{
    slot->record.store(record);
    return record || !pendingCleanup.load();
}

int GivePendingSlotBack(PendingSlot* slot)
{
    if (!SetPendingSlot(slot, nullptr)) return 0;
    slot->taken.store(0);
    return 1;
}

int BeginPendingCreate(PendingSlot* slot)
{
    slot->creating.store(1);
    if (!pendingCleanup.load()) return 1;
    slot->creating.store(0);
    return 0;
}

void EndPendingCreate(PendingSlot* slot, const void* record)
{
    slot->record.store(record);   // before the cleanup may read it
    slot->creating.store(0);
}

int PendingCleanupBegun()
{
    return pendingCleanup.load();
}

void RemovePendingFiles(void (*remove)(const void* record), void (*wait)(), int maxWaits)
{
    pendingCleanup.store(1);
    for (PendingSlot* slot = pendingSlots.load(); slot; slot = slot->next) {
        for (int waits = 0; slot->creating.load() && waits < maxWaits; waits++) {
#ifdef PLATFORM_OUTPUT_FAULTS
            OutputFaultCleanupWaits();
#endif
            wait();
        }
        const void* record = slot->record.load();
        if (record) remove(record);
    }
}
