// The parts of the test support that differ between systems: temporary directories, files
// opened by UTF-8 name, the environment, and the runner for the built Rezomat executable.
// test_system_posix.cpp and test_system_windows.cpp implement them; the build picks one.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

// The device that takes every write and keeps nothing: /dev/null, or NUL on Windows.
extern const char* const NULL_DEVICE;

// A new, empty directory under the system's temporary directory, its path in UTF-8. Aborts
// the test program when none can be made: every later path would point somewhere unknown.
std::string MakeTempDirectory();

// fopen for a UTF-8 name (through the wide API on Windows).
FILE* OpenFile(const std::string& path, const char* mode);
// An empty stream for reading and writing on a temporary file that goes when the stream is
// closed (tmpfile; on Windows a file in the user's temporary directory), or null.
FILE* OpenScratchFile();
// Writes the bytes into the file at a 64-bit offset, creating the file when it does not exist;
// a file that ends before the offset grows to it. The gap takes no disk space: the file is
// sparse (on Windows marked so first, where the file system allows). True when all were written.
bool WriteBytesAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

// True when a run of this process may replace a file whatever its permissions say: root on
// POSIX; never on Windows, where a read-only file stays read-only for everyone (the program
// checks the attribute itself, as Wine run by root would let it write the file).
bool WritesIgnorePermissions();

// Sets a variable of this process's environment, which every later run inherits; a null
// value removes it.
void SetEnvironment(const char* name, const char* value);

// One argument as the Microsoft C runtime's command-line rules read it back: quoted when it
// is empty or holds a space, a tab or a quote; inside the quotes each quote is escaped with a
// backslash, and backslashes are doubled only where a quote follows them.
std::string QuoteWindowsArgument(const std::string& argument);

struct RunResult {
    int status;         // exit status; -1 when the process did not exit normally (a signal,
                        // or on Windows an exception or console event, status 0xC0000000 up)
    std::string out;    // standard output
    std::string err;    // standard error
    long maxRssKb;      // the process's peak resident memory (peak working set on Windows;
                        // Wine reports 0)
};

// Bounds for a child run: variables added to its environment ("NAME=value"), the wall time
// after which it is killed and the resident memory past which it is killed (0: no bound).
struct ChildLimits {
    std::vector<std::string> environment;
    double seconds = 0;
    long rssLimitKb = 0;
};
struct BoundedRunResult {
    RunResult run;          // status -1 when the child was killed or ended by a signal
    int signal = 0;         // the signal that ended it, if any (always 0 on Windows)
    bool timedOut = false;  // killed at the time bound
    bool overMemory = false;   // killed once its resident memory passed the bound
    double seconds = 0;     // wall time of the run
};
// Runs the built Rezomat like RunRezomat, with the limits' environment, watching the child and
// killing it at either bound, so that a runaway run fails its test instead of the machine.
BoundedRunResult RunRezomatBounded(const std::vector<std::string>& args, const std::string& cwd,
                                   const ChildLimits& limits);

// Runs the built RezomatBatch as RunRezomat runs Rezomat (its environment: this process's).
RunResult RunRezomatBatch(const std::vector<std::string>& args, const std::string& cwd);

#ifdef _WIN32

// Runs the built Rezomat with the arguments (UTF-8) in directory cwd, standard output and
// standard error captured in temporary files, exit status from the process.
RunResult RunRezomat(const std::vector<std::string>& args, const std::string& cwd);

// UTF-8 to UTF-16 and back.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
// A path for the Windows API: a Unix absolute path (/a/b, as CMake names the build tree) is
// the path Wine shows it under, Z:\a\b; any other path stays as it is.
std::wstring WindowsPath(const std::string& path);
// The command line that runs the built Rezomat with the arguments.
std::wstring RezomatCommandLine(const std::vector<std::string>& args);
// Starts the built Rezomat with the arguments in directory cwd and the given process creation
// flags, its standard streams on NUL, and returns at once: the process handle (close it with
// CloseHandle), null on failure. *processId gets its id.
void* StartRezomat(const std::vector<std::string>& args, const std::string& cwd,
                   unsigned long creationFlags, unsigned long* processId);
// Waits for a process from StartRezomat to end and closes its handle: its exit code.
unsigned long WaitForRezomat(void* process);

#else

// Runs the built Rezomat with the arguments in directory cwd. A nonzero fileSizeLimit caps the
// bytes any file of the run may hold, to provoke write errors; SIGXFSZ keeps its default
// action, which ends the run unless the program guards against it. With unprivileged set, the
// run is started through setpriv as user and group 65534 (nobody) with no other groups, so
// that permission bits apply to it; a test that asks for it skips first where
// UnprivilegedRunsUnavailable gives a reason. The run's directory and files must be reachable
// by that user.
RunResult RunRezomat(const std::vector<std::string>& args, const std::string& cwd,
                     long fileSizeLimit = 0, bool unprivileged = false);
// Why runs as user 65534 cannot be had here, or an empty text when they can: the tests do not
// run as root, setpriv (util-linux) is missing, or that user cannot run the built program.
// Asked once per test program.
std::string UnprivilegedRunsUnavailable();
// The user a run stands for, in tables of cases that run both ways.
enum RunAs { RUN_AS_TEST_USER, RUN_AS_NOBODY };
// The name of a RunAs for test names and messages: "as_test_user" or "as_nobody".
const char* RunAsName(RunAs who);
// Starts the built Rezomat with the arguments in directory cwd and returns at once, for tests
// that act on the run while it goes on. Its output streams go to /dev/null. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT start with their default actions (and no core file); a nonzero
// ignoredSignal is ignored from the start instead, as nohup does with SIGHUP. The process id,
// or -1.
pid_t StartRezomat(const std::vector<std::string>& args, const std::string& cwd,
                   int ignoredSignal = 0);
// Waits for a process from StartRezomat to end; its wait status, or -1.
int WaitForRezomat(pid_t pid);
// StartRezomat for the built RezomatBatch (no signal ignored); WaitForRezomat waits for it.
pid_t StartRezomatBatch(const std::vector<std::string>& args, const std::string& cwd);

#endif
