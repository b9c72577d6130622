// What differs between the systems Rezomat runs on: the command line, file names, the
// console, the machine's memory and big zeroed mappings. The rest of the program is the same
// everywhere; files of other systems' code live beside this one (output_file.h too).
//
// File names are UTF-8 inside the program. On POSIX systems they are the bytes the system
// gives and takes; on Windows they are converted to and from the system's UTF-16 names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The truth value of the platform's operations: the same value as the engine's IMG_OK.
constexpr int PLATFORM_OK = 0x0FFF;

// The program's arguments as UTF-8 strings, args[0] the program's name. POSIX systems give
// argv itself; Windows converts its wide command line (argv is ignored there). PLATFORM_OK,
// or 0 when the arguments cannot be had (*count and *args then hold argc and argv).
int ProgramArguments(int argc, char** argv, int* count, char*** args);
// Releases what ProgramArguments made (nothing when it gave argv).
void FreeProgramArguments(int count, char** args, char** argv);

// Standard output and error write their bytes unchanged (no line-end translation).
void UseBinaryStandardStreams();

// Nonzero when an argument that begins with '/' may be a file name: on POSIX systems such an
// argument holding a further '/' is an absolute path. On Windows '/' always begins an option.
int SlashArgumentMayBePath();

// Writes a file name to the stream as the console shows it: on POSIX systems its bytes, on
// Windows in the console's code page (characters it lacks become '?').
void WriteName(FILE* stream, const char* name);

// Opens the named file for reading in binary mode, or null.
FILE* OpenInputFile(const char* name);

// How much of a name names the file the system creates or opens for it: Windows drops trailing
// dots and spaces ("dot.jpg." creates dot.jpg; a name in the \\?\ form is taken as it stands);
// POSIX systems keep every byte. The length of that part.
size_t NameLengthAsCreated(const char* name);

// Nonzero when standard output is an interactive terminal (asked at each call).
int StdoutIsTerminal();
// Nonzero when standard error is an interactive terminal (asked at each call: the library
// keeps no state of its own for it).
int StderrIsTerminal();

// A name as the file system resolves it, for telling whether two names are one file: absolute,
// "." and ".." resolved. POSIX systems follow the symbolic links of the longest part of the
// path that exists (realpath) and resolve the rest by its text; Windows gives the full path with
// the trailing dots and spaces of its last part dropped, in upper case (names there compare
// without case), short (8.3) names of existing files made long. UTF-8, malloc'ed; null when
// memory ran out or the name is empty.
char* ComparableFileName(const char* name);

// Comparable names of many files, each folder resolved once: ComparableFileNameOf gives what
// ComparableFileName gives for the name, but a folder met before is not resolved again, only
// the name's last part is looked at (a symbolic link there is followed as ComparableFileName
// follows it); once many names came from one folder, its listing, read once, tells which of
// its names are links, and the others are not looked at. For names taken at one time, as a
// batch checks its files before it runs: a folder that changes afterwards keeps its first
// answer. On Windows every name is resolved whole. NewComparableNames gives null when memory
// ran out.
struct ComparableNames;
ComparableNames* NewComparableNames();
void FreeComparableNames(ComparableNames* names);
char* ComparableFileNameOf(ComparableNames* names, const char* name);

// PLATFORM_OK when the folder that the named file would be made in does not exist, or is no
// folder (a file of that name stands there): no file of that name can be written. 0 when it
// exists, the name has no folder part (the current folder) or is a root or a device, or it
// cannot be told.
int OutputFolderMissing(const char* name);

// The machine's physical memory in bytes, or 0 when it cannot be known.
uint64_t PhysicalMemoryBytes();

// The system's page size in bytes (a power of two).
size_t PageBytes();

// A fresh zero-filled mapping of bytes (a multiple of PageBytes()) that starts on a boundary
// of alignment (a power of two, a multiple of PageBytes()) and is offered huge pages where the
// system has them, or null. Memory is taken only where it is written.
uint8_t* MapZeroedPages(size_t bytes, size_t alignment);
// Releases a mapping from MapZeroedPages with the same size.
void UnmapPages(uint8_t* pages, size_t bytes);
// Makes whole pages of such a mapping inaccessible (pages and bytes multiples of PageBytes()):
// any read or write of them faults. PLATFORM_OK, or 0.
int ProtectPages(uint8_t* pages, size_t bytes);
// Gives whole pages of such a mapping back to the system for good (pages and bytes multiples of
// PageBytes()): their memory is freed at once and any later read or write of them faults. The
// mapping itself stays until UnmapPages. PLATFORM_OK, or 0 (the pages may then still hold
// memory, but touching them is an error all the same).
int DiscardPages(uint8_t* pages, size_t bytes);

// The next byte of a stream that only one thread reads, or EOF; without taking the stream's
// lock where the system lets us.
inline int GetByteUnlocked(FILE* file)
{
#if defined(_WIN32)
    return getc(file);
#else
    return getc_unlocked(file);
#endif
}
