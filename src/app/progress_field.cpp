// The progress field. On a terminal each update is flushed at once so that it shows; when
// standard output is redirected the texts go into the stream unchanged and cost no system
// call of their own. Readers and writers call it for every row, so the text is put together
// by hand rather than through the formatted-output machinery.
#include "app/progress_field.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

constexpr size_t PROGRESS_FIELD_BYTES = 5;   // the visible characters
constexpr size_t PROGRESS_TEXT_BYTES = 10;   // and as many backspaces

void FormatProgress(int percent, char* text)
{
    if (percent > 100) {
        memcpy(text, "Busy ", PROGRESS_FIELD_BYTES);
    } else if (percent >= 1) {   // "%3d%% ": right-aligned in three places
        text[0] = percent >= 100 ? static_cast<char>('0' + percent / 100) : ' ';
        text[1] = percent >= 10 ? static_cast<char>('0' + percent / 10 % 10) : ' ';
        text[2] = static_cast<char>('0' + percent % 10);
        text[3] = '%';
        text[4] = ' ';
    } else {
        memcpy(text, "Idle ", PROGRESS_FIELD_BYTES);
    }
    const char backspaces[] = "\b\b\b\b\b";   // back to the first character; the terminator
    memcpy(text + PROGRESS_FIELD_BYTES, backspaces, sizeof backspaces);
}

void WriteProgressField(int percent)
{
    char text[PROGRESS_TEXT_BYTES + 1];
    FormatProgress(percent, text);
    fwrite(text, 1, PROGRESS_TEXT_BYTES, stdout);
    static const int terminal = StdoutIsTerminal();   // the program's output, asked once
    if (terminal) fflush(stdout);
}
