// The stream half of the output layer, the same on every system: the large buffer a stream
// gets once it is open, and the flush, error check, sync and close that end it. Each system's
// output file source opens the stream and provides SyncOutputStream.
#pragma once
#include <cstdio>

#include "platform/output_file.h"

// Gives out->file a large buffer (when none can be had, the stream keeps its default one).
void StartOutputStream(OutputFile* out);

// Flushes, checks and closes out->file; the replacement of an existing target is synced to
// the disk before the close. ok when it was nonzero and every step succeeded, else 0.
int EndOutputStream(OutputFile* out, int ok);

// A malloc copy of a name for the record (targetPath), or null.
char* CopyText(const char* text);

// Frees what the record holds and clears it.
void ReleaseOutput(OutputFile* out);

// Brings what the stream wrote to the disk (fsync; on Windows FlushFileBuffers). Provided by
// the system's output file source. PLATFORM_OK or 0.
int SyncOutputStream(FILE* file);
