// Output files that never lose what was there: a regular file (or a name that does not exist
// yet) is written to a temporary file in the same directory and renamed over the target only
// when the whole write succeeded. A symbolic link (on POSIX systems) is followed to the name
// its chain ends at, whether a file is there yet or not, and the temporary file is made and
// renamed there, so the link stays a link. Character devices and FIFOs are written directly.
// An existing file is replaced only when the run may write to it; it keeps its permission
// bits, and where the run may keep them, its owner, group and set-id bits. Its new contents
// reach the disk before the rename. A temporary file is removed when the run is interrupted
// (SIGINT, SIGTERM, SIGHUP or SIGQUIT; on Windows a console control event) and when a write
// passes the file size limit (SIGXFSZ is ignored while the output is open, so the write fails
// instead). Names are UTF-8.
#pragma once
#include <cstdio>

struct OutputFile {
    FILE* file;          // the stream the writer fills
    char* targetPath;    // where the result goes, symbolic links resolved (malloc)
    char* tempPath;      // the temporary file, null when writing directly (malloc)
    char* buffer;        // the stream's buffer (malloc)
    int replacing;       // nonzero: the temporary file replaces an existing file
};

// Opens the output for fileName. On success out->file is ready for writing; on failure
// nothing is left behind and the result is 0 (PLATFORM_OK on success). An existing regular file that the run has no
// right to write (by the effective user and group, as an open for writing would check) fails.
int OpenOutput(OutputFile* out, const char* fileName);

// Ends the output: flushes and closes the stream and, when ok is nonzero and every write,
// the flush and the close succeeded, moves the temporary file over the target (an existing
// target's replacement is synced to the disk first). Otherwise removes the temporary file, so
// the target keeps its previous contents. PLATFORM_OK or 0.
int CloseOutput(OutputFile* out, int ok);

// Installs the handlers that remove every pending temporary file when the process is
// interrupted; nothing is installed until this is called. Idempotent and thread-safe.
void InstallOutputCleanup();
