// Runs a save in a child process whose files may not grow beyond a limit, so a write fails
// part way the way a full disk makes it fail.
#pragma once
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The save's result in the child (nonzero: it reported success), or -1 when the child did
// not exit normally.
inline int SaveWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& save)
{
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);   // the output layer must keep the signal from ending us
        struct rlimit limit = {limitBytes, limitBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(save() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
