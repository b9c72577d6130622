// What the library keeps for a caller: a context (one job's budget, sinks and last error),
// shared budgets and images. Private to the library; callers see only the opaque types of
// rezomat.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "image/image.h"
#include "image/job.h"
#include "rezomat.h"

// A budget that outlives its owner while images still count against it: every image made
// through a context holds a reference to the block it was counted in, and so does the context
// while it uses it. The last reference frees it.
struct BudgetBlock {
    MemoryBudget budget;
    std::atomic<int> references;
    rz_budget* shared;   // the outer budget it counts in besides the process's, or null
};

struct rz_budget {
    MemoryBudget budget;   // inside the process budget
    std::atomic<int> references;   // the caller's, and one per block that counts in it
};

constexpr size_t CONTEXT_MESSAGE_BYTES = 256;   // held in the context; longer ones on the heap

struct rz_context {
    BudgetBlock* block;   // what this context's work counts against now
    uint64_t limit;       // its limit as set; 0: the default
    int quality;          // what rz_save writes lossy formats at (rz_set_quality)
    int photo;            // nonzero: the photo pipeline (rz_set_photo)
    int lossless;         // nonzero: lossless outputs where the format has them (rz_set_lossless)
    Job job;
    OutputFolder outputFolder;   // what the job's saves keep from one file to the next
    int (*progress)(void* user, int stage, int percent);
    void* progressUser;
    void (*warning)(void* user, const char* text);
    void* warningUser;
    void (*output)(void* user, int stream, const char* text);
    void* outputUser;
    int errorCode;                            // RZ_OK or RZ_ERROR_*
    char* message;                            // why the last operation failed, or "": in
                                              // shortMessage, or a longer one (malloc)
    char shortMessage[CONTEXT_MESSAGE_BYTES];
};

struct rz_image {
    Image image;           // allocated, loaded
    Metadata metadata;     // what its file carried (EXIF, ICC), for a save that writes it back
    BudgetBlock* block;    // the budget its buffers count in
};

// The process budget: every context's work counts in it.
MemoryBudget* ProcessBudget();

// A new block inside the shared budget (or null) and the process budget, or null.
BudgetBlock* NewBudgetBlock(uint64_t limit, rz_budget* shared);
void HoldBudgetBlock(BudgetBlock* block);
void DropBudgetBlock(BudgetBlock* block);
void DropSharedBudget(rz_budget* budget);

// Empties the message, giving back a long one.
void ClearMessage(rz_context* context);
// Starts an operation: clears the last error and the job's stop, sets the job's budget and
// quality.
void BeginOperation(rz_context* context);
// Ends an operation that failed: the code (a stop or a refused reservation turn a plain
// failure into RZ_ERROR_CANCELLED or RZ_ERROR_MEMORY*) and the message, printf-style.
void FailOperation(rz_context* context, int code, const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// An image record and its metadata (null: none) taken over by a new rz_image that holds the
// block, or null (both are then freed).
rz_image* WrapImage(rz_context* context, Image* image, Metadata* metadata = nullptr);

// Passes one piece of the program's messages to the output sink.
void EmitText(rz_context* context, int stream, const char* text);

// One command line as the program runs it, without the banner (argv[0] not looked at).
int RunCommandLine(rz_context* context, int argc, const char* const* argv);
