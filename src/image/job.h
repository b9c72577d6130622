// A job: what one load, resample or save needs besides its images, handed down to every
// operation it runs: the memory budget its buffers count against, where its progress reports
// and warnings go, and whether it was asked to stop. Nothing of it is shared between jobs, so
// jobs run on different threads at once.
#pragma once
#include "image/memory_budget.h"
#include "image/metadata.h"
#include "platform/output_file.h"

// Takes one progress report: above 100 work that cannot be counted (Busy), 1 to 100 a
// percentage, 0 or less nothing in progress (Idle). A nonzero result asks the job to stop.
typedef int (*ProgressSink)(void* user, int stage, int percent);
// Takes one warning, a line of text without its line end.
typedef void (*WarningSink)(void* user, const char* text);
// Asked by a reader that can decode at a reduced scale, once it knows the stored size: the
// least width and height (as stored) that the decoded picture must keep. Leaving them at 0
// asks for no reduction.
typedef void (*ShrinkAdvice)(void* user, int32_t width, int32_t height, int32_t* leastWidth,
                             int32_t* leastHeight);

// The step that reports: loading, resampling or saving.
constexpr int JOB_STAGE_LOAD = 1;
constexpr int JOB_STAGE_STRETCH = 2;
constexpr int JOB_STAGE_SAVE = 3;

// The quality of lossy outputs (JPEG), 1 to 100, when nothing asks for another.
constexpr int JOB_DEFAULT_QUALITY = 75;
constexpr int JOB_MIN_QUALITY = 1;
constexpr int JOB_MAX_QUALITY = 100;

struct Job {
    MemoryBudget* budget;     // never null
    ProgressSink progress;    // null: no reports
    void* progressUser;
    WarningSink warning;      // null: warnings are dropped
    void* warningUser;
    int stage;                // JOB_STAGE_*, set by the step that runs
    int quality;              // lossy writers' quality, JOB_MIN_QUALITY to JOB_MAX_QUALITY
    int lossless;             // nonzero: writers with a lossless mode (WebP) use it instead
    ShrinkAdvice shrink;      // null: readers decode at full size
    void* shrinkUser;
    int optimizeCoding;       // nonzero: entropy coders make the smallest file for the same pixels
    int convertCmyk;          // nonzero: readers of CMYK pictures load them as sRGB (through their
                              // ICC profile, which the load then drops); 0: they refuse them
    Metadata* metadata;       // null: loads keep no metadata, saves write none; else a load
                              // fills it (readers that know metadata) and a save writes it
                              // (writers that carry metadata); the job's owner frees it
    int stopped;              // nonzero once a report asked to stop; the job's steps then fail
    OutputFolder* outputFolder;   // null: each save resolves its folder afresh; else what a
                                  // save keeps for the next one (its owner's, never shared)
};

// A job with no sinks on the budget, saving at JOB_DEFAULT_QUALITY.
void InitJob(Job* job, MemoryBudget* budget);

// Passes the value to the job's sink, if any. IMG_OK to go on; 0 once the job was asked to
// stop (by this report or an earlier one): the caller gives up at once.
int ShowProgress(Job* job, int percent);

// Passes a warning to the job's sink, if any.
void ShowWarning(Job* job, const char* text);

// The value that marks work whose share cannot be counted.
constexpr int PROGRESS_BUSY = 999;
