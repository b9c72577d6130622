// labels: unit
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/progress_field.h"
#include "image/job.h"

TEST(Progress, TextsForEachRange)
{
    struct Case { int percent; const char* text; };
    const Case cases[] = {
        {101, "Busy \b\b\b\b\b"}, {999, "Busy \b\b\b\b\b"}, {100, "100% \b\b\b\b\b"},
        {42, " 42% \b\b\b\b\b"},   {1, "  1% \b\b\b\b\b"},   {0, "Idle \b\b\b\b\b"},
        {-7, "Idle \b\b\b\b\b"},  {INT32_MIN, "Idle \b\b\b\b\b"}, {INT32_MAX, "Busy \b\b\b\b\b"},
    };
    for (const Case& c : cases) {
        char text[11];
        FormatProgress(c.percent, text);
        EXPECT_EQ(std::string(text), c.text) << c.percent;
    }
}

// The job's sink takes each report with the job's stage; once it asks to stop, the job says so
// to every later report and the sink hears no more.
TEST(Progress, ReportsReachTheJobsSinkUntilItAsksToStop)
{
    struct Log {
        std::vector<std::pair<int, int>> reports;   // stage, percent
        int stopAt;
    } log = {{}, 42};
    MemoryBudget budget;
    InitMemoryBudget(&budget, 1000, nullptr);
    Job job;
    InitJob(&job, &budget);
    EXPECT_TRUE(ShowProgress(&job, 7));   // no sink: goes nowhere, the job goes on
    job.progress = [](void* user, int stage, int percent) {
        Log* seen = static_cast<Log*>(user);
        seen->reports.emplace_back(stage, percent);
        return percent == seen->stopAt ? 1 : 0;
    };
    job.progressUser = &log;
    job.stage = JOB_STAGE_SAVE;
    EXPECT_TRUE(ShowProgress(&job, 5));
    EXPECT_TRUE(ShowProgress(&job, 5));
    EXPECT_FALSE(ShowProgress(&job, 42));   // asks to stop
    EXPECT_FALSE(ShowProgress(&job, 0));    // stopped: not passed on
    EXPECT_TRUE(job.stopped);
    const std::vector<std::pair<int, int>> expected = {
        {JOB_STAGE_SAVE, 5}, {JOB_STAGE_SAVE, 5}, {JOB_STAGE_SAVE, 42}};
    EXPECT_EQ(log.reports, expected);
}
