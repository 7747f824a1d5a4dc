#pragma once

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>

// Sets the file's modification time (a link's own, not its target's) the given seconds back, as
// if it had been left there that long ago.
inline bool Backdate(const std::string& path, long seconds)
{
    struct timespec times[2] = {};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
