// labels: unit
#include <gtest/gtest.h>

#include <string>

#include "app/progress_field.h"
#include "image/progress.h"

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

TEST(Progress, ReportsReachTheFieldOnlyThroughTheInstalledSink)
{
    testing::internal::CaptureStdout();
    ShowProgress(7);                           // no sink: goes nowhere
    SetProgressSink(WriteProgressField);
    ShowProgress(5);
    ShowProgress(5);
    ShowProgress(0);
    SetProgressSink(nullptr);
    ShowProgress(9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  5% \b\b\b\b\b  5% \b\b\b\b\bIdle \b\b\b\b\b");
}
