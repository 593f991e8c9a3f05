#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// A process a test starts ends with the test, also when the test aborts or ctest kills it at
// its time-out: destructors do not run then, and an orphan would run on for good.
namespace ChildGuard {

// In the child between fork and exec: the kernel sends SIGKILL when the parent ends. The
// signal follows the starting thread, so start processes from the test's main thread.
inline void endWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) // the parent ended before the signal was set
        _exit(127);
}

inline void guard(QProcess& process)
{
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] { endWithParent(parent); });
}

} // namespace ChildGuard
