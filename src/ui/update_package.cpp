#include "ui/update_package.h"

#include "core/file.h"
#include "core/log.h"
#include "core/zip_reader.h"

#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Files written under temporary names and not yet renamed; those still held are removed.
class Staging
{
public:
    struct File
    {
        std::string staged;
        std::string target;
    };

    Staging() = default;
    ~Staging()
    {
        for (const File& file : files)
            FileRemove(file.staged.c_str());
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // Writes the bytes into a new file beside target (created exclusively) and flushes it to disk.
    // It takes the permission bits of the file it replaces (set-id bits dropped; the program stays
    // executable for its owner); a new file gets 0600, a new program 0700.
    bool Write(const std::string& target, const std::vector<uint8_t>& bytes, bool executable,
               const std::string& programName)
    {
        std::string staged = target.substr(0, target.rfind('/') + 1) + UpdateStagingMarker(programName) +
                             std::to_string(getpid()) + "-XXXXXX";
        int fd = mkostemp(staged.data(), O_CLOEXEC);
        if (fd < 0)
        {
            LOG_ERROR("Cannot create a file beside %s\n", target.c_str());
            return false;
        }
        FILE* stream = fdopen(fd, "wb");
        if (!stream)
        {
            close(fd);
            FileRemove(staged.c_str());
            return false;
        }
        files.push_back({staged, target});
        struct stat replaced = {};
        mode_t mode = executable ? 0700 : 0600;
        if (stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
            mode = (replaced.st_mode & 0777) | (executable ? S_IXUSR : 0);
        bool written = fchmod(fd, mode) == 0 && FileWrite(stream, bytes.data(), static_cast<int32_t>(bytes.size())) &&
                       fsync(fd) == 0;
        written = FileClose(stream) && written;
        if (!written)
            LOG_ERROR("Writing %s failed\n", target.c_str());
        return written;
    }

    // Renames the last file written over its target and forgets it.
    bool CommitLast()
    {
        const File& file = files.back();
        if (!FileRename(file.staged.c_str(), file.target.c_str()))
        {
            LOG_ERROR("Cannot put %s in place\n", file.target.c_str());
            return false;
        }
        files.pop_back();
        return true;
    }

    std::vector<File> files;
};

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry's bytes in a zero-filled buffer of its size; false when it cannot be extracted.
bool Extract(ZipReader& reader, const ZipEntry& entry, std::vector<uint8_t>& bytes)
{
    try
    {
        bytes.assign(static_cast<size_t>(entry.size), 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return reader.ExtractToMemory(entry, bytes.empty() ? nullptr : bytes.data());
}

bool IsFolderEntry(const ZipEntry& entry)
{
    return (!entry.name.empty() && entry.name.back() == '/') || (entry.unixMode & S_IFMT) == S_IFDIR;
}

// What an entry is when it is neither a regular file nor a folder, or null. Entries made on other
// systems carry no file type and count as files.
const char* SpecialKind(const ZipEntry& entry)
{
    switch (entry.unixMode & S_IFMT)
    {
    case 0:
    case S_IFREG:
    case S_IFDIR:
        return nullptr;
    case S_IFLNK:
        return "a symbolic link";
    case S_IFCHR:
    case S_IFBLK:
        return "a device";
    case S_IFIFO:
        return "a named pipe";
    case S_IFSOCK:
        return "a socket";
    default:
        return "of no known file type";
    }
}

// A link would be written as a file holding its target's path (and as the program, one that does
// not run), a device or pipe as whatever bytes it carries: such a package is no release.
bool OnlyFilesAndFolders(const ZipReader& reader, const ZipEntry& programEntry)
{
    for (const ZipEntry& entry : reader.entries)
    {
        if (const char* kind = SpecialKind(entry))
        {
            LOG_ERROR("Update package refused: entry \"%s\" is %s\n", entry.name.c_str(), kind);
            return false;
        }
    }
    if (IsFolderEntry(programEntry))
    {
        LOG_ERROR("Update package refused: its entry %s is a folder\n", programEntry.name.c_str());
        return false;
    }
    return true;
}

// Why an entry other than the program is not written, or null when it is.
const char* SkipReason(const ZipEntry& entry, const std::string& directory, const std::string& programName)
{
    if (IsFolderEntry(entry))
        return "a directory";
    if (!IsSafeUpdateEntryName(entry.name))
        return "a name outside the program's directory";
    if (entry.name == programName || entry.name == programName + ".old")
        return "the program's own name";
    if (entry.size == 0)
        return "empty";
    std::string target = directory + "/" + entry.name;
    if (!IsDirectory(target.substr(0, target.rfind('/'))) || IsDirectory(target))
        return "not a file in an existing directory";
    return nullptr;
}

bool CheckBounds(const ZipReader& reader)
{
    if (reader.entries.size() > kUpdateMaxEntries)
    {
        LOG_ERROR("Update package has %zu entries, more than %zu\n", reader.entries.size(), kUpdateMaxEntries);
        return false;
    }
    uint64_t total = 0;
    for (const ZipEntry& entry : reader.entries)
    {
        if (entry.size > kUpdateEntryMaxBytes)
        {
            LOG_ERROR("Update package entry of %llu bytes is larger than %llu\n",
                      static_cast<unsigned long long>(entry.size),
                      static_cast<unsigned long long>(kUpdateEntryMaxBytes));
            return false;
        }
        total += entry.size;
    }
    if (total > kUpdateContentMaxBytes)
    {
        LOG_ERROR("Update package holds %llu bytes, more than %llu\n", static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(kUpdateContentMaxBytes));
        return false;
    }
    return true;
}

// Keeps the program being replaced as ".old" (a second name of the same file, so the program
// path never goes missing) and renames the new one over it.
bool ReplaceProgram(Staging& staging, const std::string& programPath)
{
    std::string oldPath = programPath + ".old";
    FileRemove(oldPath.c_str());
    bool linked = link(programPath.c_str(), oldPath.c_str()) == 0;
    if (staging.CommitLast())
        return true;
    if (linked)
        FileRemove(oldPath.c_str());
    return false;
}
} // namespace

std::string UpdateStagingMarker(const std::string& programName) { return "." + programName + "-update-"; }

bool IsSafeUpdateEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;)
    {
        size_t end = name.find('/', start);
        std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

EUpdaterStatus InstallUpdatePackage(const uint8_t* data, size_t size, const std::string& directory,
                                    const std::string& programName)
{
    ZipReader reader;
    if (!reader.OpenFromMemory(data, size))
    {
        LOG_ERROR("Update package is no readable zip archive\n");
        return EUpdaterStatus::PackageInvalid;
    }
    ZipEntry programEntry;
    if (!reader.FindEntry(programName, programEntry))
    {
        LOG_ERROR("Update package holds no entry %s\n", programName.c_str());
        return EUpdaterStatus::PackageInvalid;
    }
    if (!CheckBounds(reader))
        return EUpdaterStatus::PackageInvalid;
    if (!OnlyFilesAndFolders(reader, programEntry))
        return EUpdaterStatus::PackageEntryNotAFile;

    if (directory.empty() || !IsDirectory(directory))
    {
        LOG_ERROR("The program's directory is unknown or missing\n");
        return EUpdaterStatus::ProgramWriteFailed;
    }
    std::vector<uint8_t> bytes;
    if (!Extract(reader, programEntry, bytes))
    {
        LOG_ERROR("Update package entry %s cannot be extracted\n", programName.c_str());
        return EUpdaterStatus::PackageInvalid;
    }

    // The program is the first file written and the last one put in place: if anything before
    // it fails, the old program is still there.
    Staging staging;
    std::string programPath = directory + "/" + programName;
    if (!staging.Write(programPath, bytes, true, programName))
        return EUpdaterStatus::ProgramWriteFailed;
    LOG_INFO("Extracted %s\n", programName.c_str());

    for (const ZipEntry& entry : reader.entries)
    {
        if (entry.index == programEntry.index)
            continue;
        if (const char* reason = SkipReason(entry, directory, programName))
        {
            LOG_WARNING("Update package entry \"%s\" skipped: %s\n", entry.name.c_str(), reason);
            continue;
        }
        if (!Extract(reader, entry, bytes))
        {
            LOG_WARNING("Update package entry \"%s\" skipped: cannot be extracted\n", entry.name.c_str());
            continue;
        }
        if (!staging.Write(directory + "/" + entry.name, bytes, false, programName))
            return EUpdaterStatus::ProgramWriteFailed;
        LOG_INFO("Extracted %s\n", entry.name.c_str());
    }
    std::vector<uint8_t>().swap(bytes);

    while (staging.files.size() > 1)
    {
        if (!staging.CommitLast())
            return EUpdaterStatus::ProgramWriteFailed;
    }
    if (!ReplaceProgram(staging, programPath))
        return EUpdaterStatus::ProgramWriteFailed;
    return EUpdaterStatus::UpdateInstalled;
}
