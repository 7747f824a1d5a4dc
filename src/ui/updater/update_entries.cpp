/*
 * Turns relative target names into descriptors of the folders that hold them, so file work can go
 * by descriptor and last component instead of by full path. Open has to succeed before Of is used:
 * it sets the root descriptor and the device number the walk compares folders with. Of walks down
 * one component at a time and keeps what it opens, so targets in one folder share a descriptor.
 * The descriptors belong to the object and close with it; callers must not close them.
 */
#include "ui/updater/update_entries.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string UpdateStagingMarker(const std::string& programName) { return "." + programName + "-update-"; }

bool IsSafeUpdateEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;)
    {
        // "lib/a.so" yields "lib" and "a.so"; "lib//a" and "lib/" yield an empty component and are
        // refused.
        size_t end = name.find('/', start);
        std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

UpdateFolders::~UpdateFolders()
{
    for (const auto& [name, fd] : opened)
        close(fd);
    if (root >= 0)
        close(root);
}

bool UpdateFolders::Open(const std::string& directory)
{
    root = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (root < 0 || fstat(root, &info) != 0)
        return false;
    device = static_cast<uint64_t>(info.st_dev);
    return true;
}

int UpdateFolders::Of(const std::string& target)
{
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos)
        return root;
    const std::string folder = target.substr(0, slash);
    for (const auto& [name, fd] : opened)
        if (name == folder)
            return fd;
    // From the deepest folder already open down to this one.
    int parent = root;
    // Parents are stored before their children, so later matches go deeper: for "a/b/c" with "a"
    // and "a/b" open, the walk resumes from "a/b" at start 4. The added "/" keeps "a" from
    // matching "ab/c".
    size_t start = 0;
    for (const auto& [name, fd] : opened)
        if (name.size() > start && folder.compare(0, name.size() + 1, name + "/") == 0)
        {
            parent = fd;
            start = name.size() + 1;
        }
    while (parent >= 0)
    {
        const size_t end = std::min(folder.find('/', start), folder.size());
        const std::string name = folder.substr(start, end - start);
        // O_NOFOLLOW guards just the last component of a path, hence one name per call.
        const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (fd < 0)
        {
            // A link to a folder fails as no folder: say it is a link.
            if (errno == ENOTDIR && fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                errno = ELOOP;
            return -1;
        }
        if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_dev) != device)
        {
            close(fd);
            errno = EXDEV;
            return -1;
        }
        opened.emplace_back(folder.substr(0, end), fd);
        if (end == folder.size())
            return fd;
        parent = fd;
        start = end + 1;
    }
    errno = EBADF;
    return -1;
}

// Without a slash, npos + 1 wraps to 0 and the whole name is returned.
std::string UpdateBaseName(const std::string& target) { return target.substr(target.rfind('/') + 1); }
