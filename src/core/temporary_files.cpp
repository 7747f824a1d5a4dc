#include "core/temporary_files.h"

#include "core/file.h"
#include "core/log.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The process id in a name of the pattern, or 0 when the name is not one.
long TemporaryOwner(const std::string& name, const std::string& marker)
{
    const size_t at = name.rfind(marker);
    if (at == std::string::npos)
        return 0;
    const size_t pidStart = at + marker.size();
    const size_t dash = name.find('-', pidStart);
    if (dash == std::string::npos || dash == pidStart || dash + 1 == name.size() || dash - pidStart > 9)
        return 0;
    for (size_t i = pidStart; i < name.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(name[i]);
        if (i < dash ? !std::isdigit(c) : i > dash && !std::isalnum(c))
            return 0;
    }
    return std::strtol(name.c_str() + pidStart, nullptr, 10);
}

bool IsProcessGone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }
} // namespace

std::string TemporaryPathBeside(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + kSavingMarker + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

int RemoveStaleTemporaries(const std::string& directory, const std::string& marker)
{
    DirectoryListing listing;
    if (marker.empty() || !DirectoryListOpen(directory.c_str(), listing))
        return 0;
    int removed = 0;
    while (const char* name = DirectoryListNext(listing))
    {
        const long pid = TemporaryOwner(name, marker);
        if (pid <= 0 || !IsProcessGone(pid))
            continue;
        const std::string path = directory + "/" + name;
        struct stat info = {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid())
            continue;
        if (FileRemove(path.c_str()))
        {
            LOG_INFO("Removed %s, left by process %ld\n", path.c_str(), pid);
            ++removed;
        }
    }
    DirectoryListClose(listing);
    return removed;
}
