// labels: unit
// platforms: linux
// A signal that ends the run while another thread creates its temporary file: whatever the
// order of the handler's removal and the create, no temporary file is left. The program builds
// its own copy of the output layer (PLATFORM_OUTPUT_FAULTS), whose hooks let the test hold the
// creating thread between "create decided" and "create done" and the handler between "files
// removed" and "process ended", so the worst order is forced rather than waited for. A signal
// in the closing thread itself, between the rename (or the removal) and the withdrawal from
// the list, leaves the finished target and no temporary file either.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <vector>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/output_faults.h"
#include "platform/output_file.h"
#include "test_support.h"

namespace {

// What the hooks see, shared by the creating thread and the handler (in a forked child).
std::atomic<int> cleanupWaiting{0};   // the handler waits for a create to end
std::atomic<int> cleanupRemoved{0};   // the handler removed the files it found
std::atomic<int> tempCreated{0};      // the temporary file exists and is listed
std::atomic<int> raiseNow{0};         // the creating thread is about to create: signal now
std::atomic<int> signalAtMove{0};     // the closing thread raises SIGINT itself once it moved
                                      // its file; the other hooks then only pass

void Nap()
{
    const struct timespec pause = {0, 200000};
    nanosleep(&pause, nullptr);
}

}  // namespace

// The creating thread lets the signal in and holds its create back until the handler has
// either removed the files it found (the order that lost files: removal, then create) or
// waits for the create.
void OutputFaultCreating()
{
    if (signalAtMove.load()) return;
    raiseNow.store(1);
    while (!cleanupRemoved.load() && !cleanupWaiting.load()) Nap();
}

// The creating thread stops here, as if the process ended before it looked whether a cleanup
// began: whatever removes its file has to be the handler.
void OutputFaultCreated()
{
    if (signalAtMove.load()) return;
    tempCreated.store(1);
    for (;;) pause();
}

void OutputFaultCleanupWaits() { cleanupWaiting.store(1); }

// The handler runs here, in the closing thread, with the temporary file still listed, and
// ends the process.
void OutputFaultMoved()
{
    if (signalAtMove.load()) raise(SIGINT);
}

// The handler lets the process end only once the file exists, so a create that the handler
// did not wait for completes before the end.
void OutputFaultCleanupRemoved()
{
    if (signalAtMove.load()) return;
    cleanupRemoved.store(1);
    while (!tempCreated.load()) Nap();
}

TEST(OutputCleanupRace, SignalDuringACreateOnAnotherThreadLeavesNoTemporary)
{
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new file");
        TempDir dir;
        if (replacing) WriteFileBytes(dir.Path("target"), {'o', 'l', 'd'});
        const std::vector<std::string> before = ListDir(dir.path());
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            InstallOutputCleanup();
            // The thread that takes the signal: the creating thread blocks it while it creates.
            std::thread signaller([] {
                while (!raiseNow.load()) Nap();
                raise(SIGINT);   // the handler runs here, and the process ends
            });
            OutputFile out;
            OpenOutput(&out, dir.Path("target").c_str());
            signaller.join();
            _exit(2);   // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        EXPECT_EQ(ListDir(dir.path()), before);
        if (replacing) {
            EXPECT_EQ(ReadFileBytes(dir.Path("target")), Bytes({'o', 'l', 'd'}));
        }
    }
}

TEST(OutputCleanupRace, SignalInTheClosingThreadAfterTheMoveLeavesTheTargetAsClosed)
{
    struct Case {
        const char* name;
        bool replacing;      // "target" holds "old" before
        bool keptFolder;     // opened through a kept folder (a new name only)
        int ok;              // what the close is told
    };
    const Case cases[] = {
        {"new file, renamed", false, false, 1},
        {"new file in a kept folder, renamed", false, true, 1},
        {"replacement, renamed", true, false, 1},
        {"new file, removed", false, false, 0},
        {"replacement, removed", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.replacing) WriteFileBytes(dir.Path("target"), {'o', 'l', 'd'});
        const std::vector<std::string> before = ListDir(dir.path());
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            InstallOutputCleanup();
            signalAtMove.store(1);
            OutputFolder folder;
            InitOutputFolder(&folder);
            OutputFile out;
            if (!OpenOutput(&out, dir.Path("target").c_str(), c.keptFolder ? &folder : nullptr)) _exit(3);
            if (fwrite("new", 1, 3, out.file) != 3) _exit(4);
            CloseOutput(&out, c.ok);
            _exit(2);   // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        if (c.ok) {
            EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"target"});
            EXPECT_EQ(ReadFileBytes(dir.Path("target")), Bytes({'n', 'e', 'w'}));
        } else {
            EXPECT_EQ(ListDir(dir.path()), before);
            if (c.replacing) {
                EXPECT_EQ(ReadFileBytes(dir.Path("target")), Bytes({'o', 'l', 'd'}));
            }
        }
    }
}
