// The progress sink: one pointer, set by the program before any work starts.
#include "image/progress.h"

static ProgressSink progressSink = nullptr;

void SetProgressSink(ProgressSink sink)
{
    progressSink = sink;
}

void ShowProgress(int percent)
{
    if (progressSink) progressSink(percent);
}
