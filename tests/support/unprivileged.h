#pragma once

#include <cerrno>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The user id that owns nothing of the test's, for rules that only bind a user other than root.
constexpr uid_t kNobodyId = 65534;

// Runs the check in a forked child that is no root: one that runs as root first drops to
// kNobodyId (groups too), so that permission bits bind it as they bind a user. True when the child
// dropped what it had to and the check returned true. The child ends with _exit: only for checks
// that need no cleanup at exit, run while the test has no other threads.
template <class Check>
bool RunUnprivileged(Check check)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0))
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) != child)
    {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
