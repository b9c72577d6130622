// The program: one run resizes one image. It prints the banner, hands the command line to the
// library, and shows what the library reports: the progress field and the messages on
// standard output, the messages and the JPEG library's warnings on standard error. Exit status
// 1 after a successful save, 0 in every other case.
#include <cstdio>

#include "app/progress_field.h"
#include "platform/platform.h"
#include "rezomat.h"

static const char BANNER[] =
    "Vastora Version 1.2a\n"
    "Released 2026-12-12 by the Rezomat developers\n"
    "   rezomat@example.org\n"
    "   https://example.org/rezomat\n";

static int ShowProgressField(void* /*user*/, int /*stage*/, int percent)
{
    WriteProgressField(percent);
    return 0;   // a run goes on to its end
}

// A warning in the JPEG library's own words, as its own output would print it.
static void ShowWarningLine(void* /*user*/, const char* text)
{
    fprintf(stderr, "%s\n", text);
}

// The run's messages, on their streams; names as the console shows them.
static void ShowMessage(void* /*user*/, int stream, const char* text)
{
    WriteName(stream == RZ_STREAM_OUTPUT ? stdout : stderr, text);
}

int main(int argc, char** argv)
{
    UseBinaryStandardStreams();      // the same bytes on every system
    rz_install_interrupt_cleanup();  // Ctrl+C leaves no temporary file
    int count;
    char** args;
    ProgramArguments(argc, argv, &count, &args);   // on failure: argv as the system gave it
    fputs(BANNER, stderr);
    int status = 0;
    rz_context* context = rz_context_new();
    if (context) {
        rz_set_progress(context, ShowProgressField, nullptr);
        rz_set_warning(context, ShowWarningLine, nullptr);
        rz_set_output(context, ShowMessage, nullptr);
        status = rz_run(context, count, args);
        rz_context_free(context);
    } else {
        fputs("Error: out of memory\n", stderr);
    }
    FreeProgramArguments(count, args, argv);
    return status;
}
