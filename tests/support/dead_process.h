#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The id of a process that has ended and been reaped, so none runs under it (until the system
// hands the id out again, which takes a full turn of the id space); -1 when no child could start.
inline pid_t DeadProcessId()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    if (child < 0)
        return -1;
    int status = 0;
    return waitpid(child, &status, 0) == child ? child : -1;
}
