// The progress field. On a terminal each update is flushed at once so that it shows; when
// standard output is redirected the texts go into the stream unchanged and cost no system
// call of their own.
#include "progress.h"

#include <cstdio>
#include <unistd.h>

void FormatProgress(int percent, char* text)
{
    if (percent > 100)
        snprintf(text, 11, "Busy \b\b\b\b\b");
    else if (percent >= 1)
        snprintf(text, 11, "%3d%% \b\b\b\b\b", percent);
    else
        snprintf(text, 11, "Idle \b\b\b\b\b");
}

static bool StdoutIsTerminal()
{
    static const int terminal = isatty(STDOUT_FILENO);   // asked once per process
    return terminal != 0;
}

void ShowProgress(int percent)
{
    char text[11];
    FormatProgress(percent, text);
    fputs(text, stdout);
    if (StdoutIsTerminal()) fflush(stdout);
}
