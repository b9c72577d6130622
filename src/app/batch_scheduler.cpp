// The batch's workers and the order in which they take jobs. Every decision is made under one
// lock; a job runs outside it. Three queues feed the workers: jobs never started (in input
// order), jobs refused once by the shared budget (each waits until another job has ended,
// which gave memory back), and jobs refused twice (each runs alone: no new job starts until
// the running ones have ended, and none while it runs).
#include "app/batch_scheduler.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "rezomat.h"

namespace {

enum AttemptKind { ATTEMPT_FIRST, ATTEMPT_LATER, ATTEMPT_ALONE };

struct Waiting {
    size_t job;
    unsigned long endedBefore;   // jobs ended when it was refused: it runs after one more
};

struct Scheduler {
    const std::vector<BatchJob>* jobs;
    std::vector<JobOutcome>* outcomes;
    SchedulerSettings settings;
    rz_budget* budget;
    void (*finished)(void*, size_t);
    void* user;

    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;              // the first job never started
    std::deque<Waiting> later;    // refused once
    std::deque<size_t> alone;     // refused twice
    int running = 0;
    bool exclusive = false;       // a job runs alone now
    bool stopped = false;         // a job failed under --stop-on-error
    unsigned long ended = 0;      // attempts ended so far
};

// What an attempt printed, and the command line it runs.
struct Collected {
    std::string text;                // messages and warnings, line ends kept
    std::vector<const char*> argv;   // "Rezomat" and the job's arguments
};

// Appends a name as every report field shows it: a TAB, CR or LF in it is a space, so that it
// does not split the message into lines (which the report joins with " / ").
void AppendName(std::string* text, const char* name)
{
    for (const char* c = name; *c; c++) text->push_back(*c == '\t' || *c == '\r' || *c == '\n' ? ' ' : *c);
}

// Collects a job's messages and warnings in the order they come, as Rezomat prints them. rz_run
// hands each name from the command line over as a piece of its own, the argument itself: such
// a piece is a name, whatever it holds. No exception may leave a callback into the library: a
// text that memory cannot hold is cut.
void CollectOutput(void* user, int /*stream*/, const char* text)
{
    Collected* collected = static_cast<Collected*>(user);
    try {
        for (size_t k = 1; k < collected->argv.size(); k++) {
            if (text == collected->argv[k]) {
                AppendName(&collected->text, text);
                return;
            }
        }
        collected->text.append(text);
    } catch (const std::bad_alloc&) {
    }
}

void CollectWarning(void* user, const char* text)
{
    Collected* collected = static_cast<Collected*>(user);
    try {
        collected->text.append(text);
        collected->text.push_back('\n');
    } catch (const std::bad_alloc&) {
    }
}

// The next attempt for a worker, waiting while none may start; false when the batch is over.
bool TakeAttempt(Scheduler* s, size_t* job, AttemptKind* kind)
{
    std::unique_lock<std::mutex> guard(s->lock);
    for (;;) {
        if (!s->exclusive) {
            if (!s->alone.empty()) {
                if (s->running == 0) {   // everything else has ended: its turn, alone
                    *job = s->alone.front();
                    s->alone.pop_front();
                    *kind = ATTEMPT_ALONE;
                    s->exclusive = true;
                    s->running++;
                    return true;
                }
            } else if (!s->later.empty() &&
                       (s->running == 0 || s->ended > s->later.front().endedBefore)) {
                *job = s->later.front().job;
                s->later.pop_front();
                *kind = ATTEMPT_LATER;
                s->running++;
                return true;
            } else if (!s->stopped && s->next < s->jobs->size()) {
                *job = s->next++;
                *kind = ATTEMPT_FIRST;
                s->running++;
                return true;
            }
        }
        const bool more = s->running > 0 || !s->later.empty() || !s->alone.empty() ||
                          (!s->stopped && s->next < s->jobs->size());
        if (!more) return false;
        s->changed.wait(guard);
    }
}

// Nonzero when the job's input can be opened for reading.
bool InputOpens(const BatchJob& job)
{
    FILE* file = OpenInputFile(job.input.c_str());
    if (!file) return false;
    fclose(file);
    return true;
}

// Whether the job's output folder is missing. A worker looks at each folder once while its
// jobs keep writing there (found: the folder its last look found): a folder removed later
// fails at the save, as one removed just after the look would.
bool OutputFolderGone(const BatchJob& job, std::optional<std::string>* found)
{
    const std::string folder = std::filesystem::u8path(job.output).parent_path().u8string();
    if (*found == folder) return false;
    found->reset();
    if (OutputFolderMissing(job.output.c_str())) return true;
    *found = folder;
    return false;
}

// Runs one attempt of the job on the context, its messages into collected. Rezomat's status,
// and in *refused whether the shared budget refused it; 0 with the message of a job that could
// not be started when memory ran out before it ran. folderFound: the worker's OutputFolderGone.
int Attempt(const Scheduler& s, rz_context* context, const BatchJob& job, Collected* collected, bool* refused,
            std::optional<std::string>* folderFound)
{
    collected->text.clear();
    collected->argv.clear();
    *refused = false;
    try {
        if (s.settings.makeFolders && job.writes) {
            // A folder that cannot be made is left to the save, which then fails as Rezomat's does.
            std::error_code ignored;
            const std::filesystem::path folder = std::filesystem::u8path(job.output).parent_path();
            if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
        } else if (job.writes && OutputFolderGone(job, folderFound) && InputOpens(job)) {
            // Its save cannot make the file: it fails at once, with the save's message, instead
            // of after decoding its input. (An input that cannot be opened runs: its load fails
            // first, at once, as in Rezomat.)
            collected->text = "Error: unable to save image '";
            AppendName(&collected->text, job.output.c_str());
            collected->text += "'\n";
            return 0;
        }
        collected->argv.push_back("Rezomat");
        for (const std::string& arg : job.args) collected->argv.push_back(arg.c_str());
        const int status = rz_run(context, static_cast<int>(collected->argv.size()), collected->argv.data());
        *refused = status != 1 && rz_error_code(context) == RZ_ERROR_MEMORY_SHARED;
        return status;
    } catch (const std::bad_alloc&) {
        collected->argv.clear();
        CollectOutput(collected, RZ_STREAM_ERROR, "Error: out of memory\n");
        return 0;
    }
}

void Work(Scheduler* s, rz_context* context)
{
    Collected collected;
    rz_set_output(context, CollectOutput, &collected);
    rz_set_warning(context, CollectWarning, &collected);
    rz_set_budget(context, s->budget);
    std::optional<std::string> folderFound;
    size_t job;
    AttemptKind kind;
    while (TakeAttempt(s, &job, &kind)) {
        bool refused;
        const int status = Attempt(*s, context, (*s->jobs)[job], &collected, &refused, &folderFound);
        bool final = true;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            JobOutcome& outcome = (*s->outcomes)[job];
            outcome.attempts++;
            s->running--;
            s->ended++;
            if (kind == ATTEMPT_ALONE) s->exclusive = false;
            try {   // its messages go: the target is untouched
                if (refused && kind == ATTEMPT_FIRST) {
                    s->later.push_back({job, s->ended});
                    final = false;
                } else if (refused && kind == ATTEMPT_LATER) {
                    s->alone.push_back(job);
                    final = false;
                }
            } catch (const std::bad_alloc&) {   // no room to queue it: it ends as it is
            }
            if (final) {
                outcome.state = status == 1 ? JOB_SAVED : JOB_FAILED;
                outcome.text.swap(collected.text);   // moves without allocating
                if (status != 1 && s->settings.stopOnError) s->stopped = true;
            }
        }
        s->changed.notify_all();
        if (final && s->finished) s->finished(s->user, job);
    }
    rz_set_budget(context, nullptr);
}

}  // namespace

int RunBatch(const std::vector<BatchJob>& jobs, const SchedulerSettings& settings,
             std::vector<JobOutcome>* outcomes, void (*finished)(void*, size_t), void* user)
{
    outcomes->assign(jobs.size(), JobOutcome());
    Scheduler s;
    s.jobs = &jobs;
    s.outcomes = outcomes;
    s.settings = settings;
    s.finished = finished;
    s.user = user;
    s.budget = rz_budget_new(0);   // the default limit, or REZOMAT_MEMORY_LIMIT
    if (!s.budget) return 0;

    // One context per worker, made before any job starts; a worker without one is not started.
    std::vector<rz_context*> contexts;
    for (int k = 0; k < settings.workers; k++) {
        rz_context* context = rz_context_new();
        if (!context) break;
        contexts.push_back(context);
    }
    std::vector<std::thread> threads;
    for (size_t k = 1; k < contexts.size(); k++) {
        try {
            threads.emplace_back(Work, &s, contexts[k]);
        } catch (const std::system_error&) {   // no more threads: fewer workers
            break;
        }
    }
    if (!contexts.empty()) Work(&s, contexts[0]);   // this thread is a worker too
    for (std::thread& thread : threads) thread.join();
    const int workers = contexts.empty() ? 0 : static_cast<int>(threads.size()) + 1;
    for (rz_context* context : contexts) rz_context_free(context);
    rz_budget_free(s.budget);
    for (JobOutcome& outcome : *outcomes)
        if (outcome.state == JOB_PENDING) outcome.state = JOB_NOT_RUN;
    return workers;
}
