// A job's reports: each goes to the sink the job was given, or nowhere.
#include "image/job.h"

#include "image/result.h"

void InitJob(Job* job, MemoryBudget* budget)
{
    job->budget = budget;
    job->progress = nullptr;
    job->progressUser = nullptr;
    job->warning = nullptr;
    job->warningUser = nullptr;
    // Stage 0 matches none of the JOB_STAGE_* values, so any report sent before a step sets its
    // own stage carries stage 0.
    job->stage = 0;
    job->quality = JOB_DEFAULT_QUALITY;
    job->lossless = 0;
    job->shrink = nullptr;
    job->shrinkUser = nullptr;
    job->optimizeCoding = 0;
    job->convertCmyk = 0;
    job->metadata = nullptr;
    job->stopped = 0;
    job->outputFolder = nullptr;
}

int ShowProgress(Job* job, int percent)
{
    // Once stopped is set, the && chain skips the sink, so it is never called again and every
    // later call returns 0 without a report; a sink that returns nonzero sets stopped on this very
    // call.
    if (job->progress && !job->stopped && job->progress(job->progressUser, job->stage, percent))
        job->stopped = 1;
    return job->stopped ? 0 : IMG_OK;
}

void ShowWarning(Job* job, const char* text)
{
    if (job->warning) job->warning(job->warningUser, text);
}
