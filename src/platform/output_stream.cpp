// The stream half of the output layer that every system shares.
#include "platform/output_stream.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

constexpr size_t OUTPUT_BUFFER_BYTES = 256 * 1024;   // large blocks for whole-row writes

void StartOutputStream(OutputFile* out)
{
    out->buffer = static_cast<char*>(malloc(OUTPUT_BUFFER_BYTES));
    if (out->buffer) setvbuf(out->file, out->buffer, _IOFBF, OUTPUT_BUFFER_BYTES);
}

int EndOutputStream(OutputFile* out, int ok)
{
    if (fflush(out->file) != 0) ok = 0;
    if (ferror(out->file)) ok = 0;
    // The replacement is on the disk before its name is: a new name needs no sync, as a
    // crash then loses nothing that was there.
    if (ok && out->replacing && !SyncOutputStream(out->file)) ok = 0;
    if (fclose(out->file) != 0) ok = 0;
    out->file = nullptr;
    return ok;
}

char* CopyText(const char* text)
{
    const size_t bytes = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(bytes));
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

void ReleaseOutput(OutputFile* out)
{
    free(out->targetPath);
    free(out->tempPath);
    free(out->buffer);
    out->targetPath = nullptr;
    out->tempPath = nullptr;
    out->buffer = nullptr;
    out->file = nullptr;
}
