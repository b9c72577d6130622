// RezomatBatch: many files in one run. Each job is one Rezomat command line, run through the
// library on a worker thread, with exactly the files, bytes and outcome of that Rezomat run.
// Standard output gets one report line per job, in input order, as soon as every earlier job
// is reported; standard error a summary line, and on a terminal a one-line progress bar.
// Exit status: 0 when every job saved, 1 when one failed or did not run, 2 for a usage error
// (then nothing ran).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_jobs.h"
#include "app/batch_scheduler.h"
#include "platform/platform.h"
#include "rezomat.h"

#ifndef REZOMAT_BATCH_VERSION
#define REZOMAT_BATCH_VERSION "unknown"
#endif

namespace {

const int STATUS_ALL_SAVED = 0;
const int STATUS_SOME_FAILED = 1;
const int STATUS_USAGE = 2;

const char USAGE[] =
    "Usage: RezomatBatch [batch options] [resize options] --output TEMPLATE FILE...\n"
    "       RezomatBatch [batch options] --commands FILE\n"
    "\n"
    "The first form resizes every FILE with the same resize options, Rezomat's own\n"
    "(/H /V /Z /A /X /Y /Q /P /L, with '/' or '-'). TEMPLATE names each output: %s is the input's\n"
    "name without its folder and extension, %% a percent sign; a relative template counts\n"
    "from the current folder, and its extension picks the format.\n"
    "The second form runs one Rezomat command line per line of FILE ('-': standard input),\n"
    "its arguments separated by TAB characters; empty lines are skipped.\n"
    "\n"
    "Batch options:\n"
    "  --output TEMPLATE  the output name of each file (first form)\n"
    "  --commands FILE    the command lines to run (second form)\n"
    "  --jobs N           jobs at once (default: the number of processors)\n"
    "  --mkdir            create the output folders (else a missing folder fails the job)\n"
    "  --stop-on-error    start no new job after the first failure\n"
    "  --quiet            report failed jobs only; no progress bar, no summary\n"
    "  --help             this text\n"
    "  --version          the program's and the library's versions\n"
    "\n"
    "Standard output: one line per job, in input order, tab-separated: its number, saved or\n"
    "failed (or skipped after --stop-on-error), the input, the output, and what Rezomat\n"
    "would have printed (lines joined with \" / \").\n"
    "Exit status: 0 every job saved, 1 at least one did not, 2 usage error (nothing run).\n";

// A report field: TAB, CR and LF inside it become spaces, so a line keeps its five fields.
std::string Field(const std::string& text)
{
    std::string field = text;
    for (char& c : field)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return field;
}

// What Rezomat would have printed, as one line: its lines, without line ends and empty ones,
// joined with " / " (a warning before the message, the help text's lines).
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const std::string& part : TextLines(text)) {
        if (part.empty()) continue;
        if (!line.empty()) line += " / ";
        line += part;
    }
    return Field(line);
}

struct Report {
    const std::vector<BatchJob>* jobs;
    std::vector<JobOutcome>* outcomes;
    bool quiet;
    bool bar;                 // the progress bar is shown (standard error is a terminal)
    std::mutex lock;
    std::vector<bool> done;   // jobs with an outcome, by index
    size_t reported = 0;      // the first job not yet reported
    size_t finished = 0, failed = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastBar;
    size_t barWidth = 0;      // characters the bar takes now
};

double Seconds(const Report& report)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - report.start).count();
}

void ClearBar(Report* report)
{
    if (report->barWidth == 0) return;
    fprintf(stderr, "\r%*s\r", static_cast<int>(report->barWidth), "");
    fflush(stderr);
    report->barWidth = 0;
}

// "[#####.....] 12/100 files, 1 failed, 34.5 files/s, 0:03 left", rewritten in place.
void DrawBar(Report* report)
{
    const size_t total = report->jobs->size();
    const double seconds = Seconds(*report);
    const double rate = seconds > 0 ? static_cast<double>(report->finished) / seconds : 0;
    const int cells = 20;
    const int full = total ? static_cast<int>(report->finished * cells / total) : cells;
    char bar[cells + 1];
    for (int k = 0; k < cells; k++) bar[k] = k < full ? '#' : '.';
    bar[cells] = '\0';
    char left[32] = "";
    if (rate > 0) {
        const long remaining = static_cast<long>(static_cast<double>(total - report->finished) / rate + 0.5);
        snprintf(left, sizeof left, ", %ld:%02ld left", remaining / 60, remaining % 60);
    }
    char line[160];
    const int width = snprintf(line, sizeof line, "[%s] %zu/%zu files, %zu failed, %.1f files/s%s", bar,
                               report->finished, total, report->failed, rate, left);
    fprintf(stderr, "\r%s", line);
    if (width > 0 && static_cast<size_t>(width) < report->barWidth)   // cover a longer old one
        fprintf(stderr, "%*s", static_cast<int>(report->barWidth - static_cast<size_t>(width)), "");
    fflush(stderr);
    report->barWidth = width > 0 ? static_cast<size_t>(width) : 0;
    report->lastBar = std::chrono::steady_clock::now();
}

const char* StateWord(JobState state)
{
    switch (state) {
    case JOB_SAVED: return "saved";
    case JOB_FAILED: return "failed";
    default: return "skipped";
    }
}

// Writes the line of job k (under the report's lock).
void WriteReportLine(Report* report, size_t k)
{
    const BatchJob& job = (*report->jobs)[k];
    const JobOutcome& outcome = (*report->outcomes)[k];
    if (report->quiet && outcome.state == JOB_SAVED) return;
    const std::string message = outcome.state == JOB_NOT_RUN
                                    ? "not run: an earlier job failed (--stop-on-error)"
                                    : OneLine(outcome.text);
    const std::string line = std::to_string(job.number) + "\t" + StateWord(outcome.state) + "\t" +
                             Field(job.input) + "\t" + Field(job.output) + "\t" + message + "\n";
    WriteName(stdout, line.c_str());   // names as the console shows them, as Rezomat does
}

// A job has its outcome: every job from the first unreported one on that has one is reported.
void JobFinished(void* user, size_t k)
{
    Report* report = static_cast<Report*>(user);
    std::lock_guard<std::mutex> guard(report->lock);
    report->done[k] = true;
    report->finished++;
    if ((*report->outcomes)[k].state != JOB_SAVED) report->failed++;
    const size_t before = report->reported;
    while (report->reported < report->done.size() && report->done[report->reported]) {
        if (report->reported == before) ClearBar(report);   // lines go where the bar was
        WriteReportLine(report, report->reported++);
    }
    if (report->reported != before) fflush(stdout);
    const auto now = std::chrono::steady_clock::now();
    if (report->bar && (report->barWidth == 0 || now - report->lastBar > std::chrono::milliseconds(100)))
        DrawBar(report);
}

void PrintUsageError(const std::string& error)
{
    std::string text = error;
    size_t at = 0;   // each line of the message under the program's name
    while ((at = text.find('\n', at)) != std::string::npos) {
        text.insert(at + 1, "RezomatBatch: ");
        at += 1;
    }
    fprintf(stderr, "RezomatBatch: ");
    WriteName(stderr, text.c_str());
    fprintf(stderr, "\nRezomatBatch: nothing was run (RezomatBatch --help shows the usage)\n");
}

int Main(int argc, char** argv)
{
    BatchOptions options;
    std::string error;
    if (!ParseBatchArguments(argc, argv, &options, &error)) {
        PrintUsageError(error);
        return STATUS_USAGE;
    }
    if (options.help) {
        fputs(USAGE, stdout);
        return STATUS_ALL_SAVED;
    }
    if (options.version) {
        const int library = rz_version();
        printf("RezomatBatch %s (library %d.%d.%d)\n", REZOMAT_BATCH_VERSION, library / 10000,
               library / 100 % 100, library % 100);
        return STATUS_ALL_SAVED;
    }

    std::vector<BatchJob> jobs;
    if (options.hasCommands) {
        const bool standardInput = options.commandsFile == "-";
        FILE* file = standardInput ? stdin : OpenInputFile(options.commandsFile.c_str());
        if (!file) {
            PrintUsageError("cannot open the commands file '" + options.commandsFile + "'");
            return STATUS_USAGE;
        }
        const bool read = CommandJobs(file, options.commandsFile, &jobs, &error);
        if (!standardInput) fclose(file);
        if (!read) {
            PrintUsageError(error);
            return STATUS_USAGE;
        }
    } else if (!FileJobs(options, &jobs, &error)) {
        PrintUsageError(error);
        return STATUS_USAGE;
    }
    if (!CheckConflicts(jobs, options.hasCommands, &error)) {
        PrintUsageError(error);
        return STATUS_USAGE;
    }

    Report report;
    report.jobs = &jobs;
    report.quiet = options.quiet;
    report.bar = !options.quiet && StderrIsTerminal() && !jobs.empty();
    report.done.assign(jobs.size(), false);
    report.start = report.lastBar = std::chrono::steady_clock::now();
    std::vector<JobOutcome> outcomes;
    report.outcomes = &outcomes;

    SchedulerSettings settings;
    const unsigned processors = std::thread::hardware_concurrency();
    settings.workers = options.jobs ? options.jobs : processors ? static_cast<int>(processors) : 1;
    if (settings.workers > static_cast<int>(jobs.size()) && !jobs.empty())
        settings.workers = static_cast<int>(jobs.size());
    settings.stopOnError = options.stopOnError;
    settings.makeFolders = options.makeFolders;
    if (!jobs.empty() && RunBatch(jobs, settings, &outcomes, JobFinished, &report) == 0) {
        fputs("Error: out of memory\n", stderr);
        return STATUS_SOME_FAILED;
    }

    // Jobs that never ran, reported after the last one that did.
    size_t notRun = 0;
    {
        std::lock_guard<std::mutex> guard(report.lock);
        ClearBar(&report);
        for (size_t k = report.reported; k < jobs.size(); k++) {
            if (outcomes[k].state == JOB_NOT_RUN) notRun++;
            WriteReportLine(&report, k);
        }
        fflush(stdout);
    }
    const size_t saved = jobs.size() - report.failed - notRun;
    if (!options.quiet) {
        fprintf(stderr, "%zu saved, %zu failed", saved, report.failed);
        if (notRun) fprintf(stderr, ", %zu not run", notRun);
        fprintf(stderr, ", %.2f s\n", Seconds(report));
    }
    return saved == jobs.size() ? STATUS_ALL_SAVED : STATUS_SOME_FAILED;
}

}  // namespace

int main(int argc, char** argv)
{
    UseBinaryStandardStreams();      // the same bytes on every system
    rz_install_interrupt_cleanup();  // Ctrl+C: the temporary file being written goes
    int count;
    char** args;
    ProgramArguments(argc, argv, &count, &args);   // on failure: argv as the system gave it
    int status;
    try {
        status = Main(count, args);
    } catch (const std::bad_alloc&) {   // the jobs' lists and texts
        fputs("Error: out of memory\n", stderr);
        status = STATUS_SOME_FAILED;
    }
    fflush(stdout);
    FreeProgramArguments(count, args, argv);
    return status;
}
