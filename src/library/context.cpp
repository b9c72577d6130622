// Contexts, budgets and the bookkeeping every operation shares: the budget blocks that images
// hold on to, the last error, and the process budget.
#include "library/context.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "image/memory_budget.h"

// The process budget. With the registry of temporary files that the interrupt handlers remove,
// the one piece of state that the whole process shares: every context's work counts in it, so
// that all of them together stay within what one run of the program may hold. Its limit is
// read once, when the first context or shared budget is made.
MemoryBudget* ProcessBudget()
{
    static MemoryBudget process{{0}, DefaultMemoryLimit(), nullptr, nullptr};
    return &process;
}

BudgetBlock* NewBudgetBlock(uint64_t limit, rz_budget* shared)
{
    BudgetBlock* block = new (std::nothrow) BudgetBlock;
    if (!block) return nullptr;
    MemoryBudget* outer = shared ? &shared->budget : ProcessBudget();
    InitMemoryBudget(&block->budget, limit ? limit : DefaultMemoryLimit(), outer);
    block->references.store(1);
    block->shared = shared;
    if (shared) shared->references.fetch_add(1);
    return block;
}

void HoldBudgetBlock(BudgetBlock* block)
{
    block->references.fetch_add(1);
}

void DropBudgetBlock(BudgetBlock* block)
{
    if (!block || block->references.fetch_sub(1) != 1) return;
    if (block->shared) DropSharedBudget(block->shared);
    delete block;
}

void DropSharedBudget(rz_budget* budget)
{
    if (budget && budget->references.fetch_sub(1) == 1) delete budget;
}

// Back to the short message, empty.
void ClearMessage(rz_context* context)
{
    if (context->message != context->shortMessage) free(context->message);
    context->message = context->shortMessage;
    context->shortMessage[0] = '\0';
}

void BeginOperation(rz_context* context)
{
    context->errorCode = RZ_OK;
    ClearMessage(context);
    context->job.budget = &context->block->budget;
    context->job.stopped = 0;
    context->job.stage = 0;
    context->job.quality = context->quality;
    context->job.lossless = context->lossless;
    context->job.optimizeCoding = context->photo;
    context->job.convertCmyk = context->photo;
    context->block->budget.refusedBy = nullptr;
}

void FailOperation(rz_context* context, int code, const char* format, ...)
{
    if (context->job.stopped) {
        code = RZ_ERROR_CANCELLED;
    } else if (code == RZ_ERROR_FAILED && context->block->budget.refusedBy) {
        // The shared budget refused: without the other contexts' work it might have fitted.
        const rz_budget* shared = context->block->shared;
        code = shared && context->block->budget.refusedBy == &shared->budget
                   ? RZ_ERROR_MEMORY_SHARED
                   : RZ_ERROR_MEMORY;
    }
    context->errorCode = code;
    ClearMessage(context);
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = vsnprintf(context->shortMessage, CONTEXT_MESSAGE_BYTES, format, arguments);
    va_end(arguments);
    if (length >= static_cast<int>(CONTEXT_MESSAGE_BYTES)) {   // a long name: on the heap
        char* message = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (message) {                                         // else it stays cut short
            vsnprintf(message, static_cast<size_t>(length) + 1, format, again);
            context->message = message;
        }
    }
    va_end(again);
}

rz_image* WrapImage(rz_context* context, Image* image, Metadata* metadata)
{
    rz_image* wrapped = new (std::nothrow) rz_image;
    if (!wrapped) {
        FreeImage(image);
        if (metadata) FreeMetadata(metadata);
        return nullptr;
    }
    wrapped->image = *image;
    wrapped->metadata = metadata ? *metadata : Metadata{};
    wrapped->block = context->block;
    HoldBudgetBlock(context->block);
    return wrapped;
}

void EmitText(rz_context* context, int stream, const char* text)
{
    if (context->output) context->output(context->outputUser, stream, text);
}
