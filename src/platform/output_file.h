// Output files that never lose what was there: a regular file (or a name that does not exist
// yet) is written to a temporary file in the same directory and renamed over the target only
// when the whole write succeeded. A symbolic link (on POSIX systems) is followed to the name
// its chain ends at, whether a file is there yet or not, and the temporary file is made and
// renamed there, so the link stays a link. Character devices and FIFOs are written directly.
// An existing file is replaced only when the run may write to it; it keeps its permission
// bits, and where the run may keep them, its owner, group and set-id bits. Its new contents
// reach the disk before the rename. Names are UTF-8.
//
// Any number of outputs may be open at once, on any threads; each is opened and closed on
// the same thread. Once InstallOutputCleanup has run, a run ended by SIGINT, SIGTERM, SIGHUP
// or SIGQUIT (on Windows a console control event) removes every temporary file still open.
// While an output is open on a POSIX system, SIGXFSZ is blocked in its thread, so a write
// past the file size limit fails (EFBIG) instead of ending the process.
#pragma once
#include <cstdio>

struct PendingSlot;   // the output's entry in the list of temporary files (output_stream.h)

// What one caller's outputs keep from one file to the next: on POSIX systems the folder the
// last new file went into, open, and the process's ID, so that the next new file in the same
// folder costs no lookup of the folder. Before each use the folder's name is looked up once
// more and compared, by device and inode, with the folder kept: a name that leads elsewhere
// now (the folder renamed, replaced, or a link changed) is resolved afresh, as a first output
// would; the target's own name is looked at for every file. Owned by one caller and used by
// one thread at a time; Windows keeps nothing in it.
struct OutputFolder {
    int directory;                // the folder (a descriptor opened with O_PATH), or -1
    char* name;                   // the folder's name as the outputs gave it (malloc), or null
    unsigned long long device;    // what the name led to when it was opened
    unsigned long long inode;
    long processId;               // 0 until asked
};

struct OutputFile {
    FILE* file;          // the stream the writer fills
    char* targetPath;    // where the result goes (malloc): on POSIX systems its name in
                         // `directory`, links resolved; on Windows the name as given
    char* tempPath;      // the temporary file's name (in `directory` on POSIX systems), null
                         // when writing directly (malloc)
    char* buffer;        // the stream's buffer (malloc)
    int replacing;       // nonzero: the temporary file replaces an existing file
    int directory;       // POSIX: the directory that holds both names, -1 when none
    int descriptor;      // POSIX: the temporary file, which `file` writes, seeks and closes;
                         // -1 when writing directly
    unsigned keptMode;   // POSIX: the replaced file's permission bits, owner and group, which
    unsigned keptOwner;  // the replacement gets once its last byte is written
    unsigned keptGroup;
    OutputFolder* folder;   // POSIX: the keeper of `directory` when the output uses a kept
                            // folder (the output then never closes it), or null
    PendingSlot* slot;   // where the temporary file is listed for the cleanup, or null
    void* pending;       // what the cleanup reads of it (the system's record, malloc), or null
};

// Installs what removes the open outputs' temporary files when the process is interrupted:
// on POSIX systems handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT, each only where the
// signal still has its default action (a signal ignored by whoever started us, as under
// nohup, or handled by a program of its own, stays so); on Windows a console control
// handler. The handler removes the files and ends the process as the signal would have. Once
// per process; later calls, from any thread, do nothing. Without it nothing is installed.
void InstallOutputCleanup();

// Opens the output for fileName. On success out->file is ready for writing; on failure
// nothing is left behind and the result is 0 (PLATFORM_OK on success). An existing regular file that the run has no
// right to write (by the effective user and group, as an open for writing would check) fails.
// With a folder, a new name in the folder that the folder keeps is created through it, and
// the folder is kept for the next output (null: each output resolves its folder afresh); what
// is written, where, and every outcome are the same either way.
int OpenOutput(OutputFile* out, const char* fileName, OutputFolder* folder = nullptr);

// An empty folder record; its release closes what it holds.
void InitOutputFolder(OutputFolder* folder);
void ReleaseOutputFolder(OutputFolder* folder);

// Ends the output: flushes and closes the stream and, when ok is nonzero and every write,
// the flush and the close succeeded, moves the temporary file over the target (an existing
// target's replacement is synced to the disk first). Otherwise removes the temporary file, so
// the target keeps its previous contents. PLATFORM_OK or 0.
int CloseOutput(OutputFile* out, int ok);
