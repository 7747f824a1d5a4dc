/*
 * Makes temporary names that carry the process id and sweeps out old ones whose process has ended.
 * TemporaryPathBeside builds the name and TemporaryNameOwner takes it apart again, so the two must
 * agree on its form. RemoveStaleTemporaries lists a folder and deletes a file only after its name,
 * process, type, owner and age have all passed.
 */
#include "core/temporary_files.h"

#include "core/log.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Whether the characters in [from, to) are all digits, or with letters all letters or digits.
bool AllOf(const std::string& text, size_t from, size_t to, bool letters)
{
    for (size_t i = from; i < to; ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (letters ? !std::isalnum(c) : !std::isdigit(c))
            return false;
    }
    return true;
}

// Signal 0 delivers nothing and only tests the id. EPERM means the process exists under another
// user, so only ESRCH counts as gone.
bool IsProcessGone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Same folder split as the writers use: the target's folder and its own name.
void SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    // "a/b" splits into "a" and "b", "/b" into "/" and "b", and "b" into "." and "b". "a/" gives
    // an empty name, for which RemoveStaleTemporariesOf removes nothing.
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

long TemporaryNameOwner(const std::string& name, const std::string& prefix, ETemporaryTail tail)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const size_t pidStart = prefix.size();
    const size_t dash = name.find('-', pidStart);
    // Nine digits fit a 32-bit long. With prefix "a.saving-", the name "a.saving-1234-7" has its
    // pid at 9 and its dash at 13, and gives 1234.
    if (dash == std::string::npos || dash == pidStart || dash - pidStart > 9 || !AllOf(name, pidStart, dash, false))
        return 0;
    const size_t tailLength = name.size() - dash - 1;
    const bool tailMatches = tail == ETemporaryTail::Count
                                 ? tailLength >= 1 && tailLength <= 10 && AllOf(name, dash + 1, name.size(), false)
                                 : tailLength == 6 && AllOf(name, dash + 1, name.size(), true);
    return tailMatches ? std::strtol(name.c_str() + pidStart, nullptr, 10) : 0;
}

std::string TemporaryPathBeside(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + kSavingMarker + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

int RemoveStaleTemporaries(const std::string& directory, const std::string& prefix, ETemporaryTail tail)
{
    if (prefix.empty())
        return 0;
    // Read by POSIX calls, not the file helpers: those write through this file's temporaries.
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return 0;
    // Names are gathered first, so no file is removed while readdir is still walking the folder.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    const time_t now = std::time(nullptr);
    int removed = 0;
    for (const std::string& name : names)
    {
        const long pid = TemporaryNameOwner(name, prefix, tail);
        // Zero means the name did not match. It must not reach kill, where pid 0 stands for the
        // caller's own process group.
        if (pid <= 0 || !IsProcessGone(pid))
            continue;
        const std::string path = directory + "/" + name;
        struct stat info = {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
            continue;
        // A clock that runs behind another host's makes the file look new: it stays.
        if (now - info.st_mtime <= kStaleTemporarySeconds)
            continue;
        if (unlink(path.c_str()) == 0)
        {
            LOG_INFO("Removed %s, left by process %ld\n", path.c_str(), pid);
            ++removed;
        }
    }
    return removed;
}

int RemoveStaleTemporariesOf(const std::string& path)
{
    std::string folder;
    std::string name;
    SplitPath(path, folder, name);
    if (name.empty())
        return 0;
    return RemoveStaleTemporaries(folder, name + kSavingMarker, ETemporaryTail::Count);
}
