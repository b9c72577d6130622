// Runs the jobs of a batch on worker threads, each with its own library context, all sharing
// one memory budget. A job that the shared budget refuses while other jobs hold part of it
// waits for memory: it runs again once another job has ended, and when it is refused that way
// again it runs alone, with no other job running, so that its outcome is that of a Rezomat
// run of it alone.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "app/batch_jobs.h"

enum JobState { JOB_PENDING, JOB_SAVED, JOB_FAILED, JOB_NOT_RUN };

struct JobOutcome {
    JobState state = JOB_PENDING;
    std::string text;   // what Rezomat would have printed (warnings, messages), line ends kept
    int attempts = 0;   // runs of it, the ones refused for the shared budget included
};

struct SchedulerSettings {
    int workers = 1;
    bool stopOnError = false;   // no job starts after the first failure
    bool makeFolders = false;   // the output's folder is made before the job runs; without
                                // it a job whose output folder is missing fails without
                                // running (with the save's message), its input not decoded
};

// Runs every job and fills outcomes (as many as jobs). finished(user, k) is called, from the
// worker that ran it and with no lock of the scheduler held, once job k has its outcome; jobs
// that never ran are JOB_NOT_RUN and get no call. The number of workers that ran, or 0 when
// not one could be set up (no memory for a context), in which case nothing ran.
int RunBatch(const std::vector<BatchJob>& jobs, const SchedulerSettings& settings,
             std::vector<JobOutcome>* outcomes, void (*finished)(void* user, size_t job), void* user);
