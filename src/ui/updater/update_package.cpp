#include "ui/updater/update_package.h"

#include "core/file.h"
#include "core/log.h"
#include "core/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Writes the bytes into the new file at staged (created exclusively, never through a link) and
// flushes it to disk. It takes the permission bits of the target it replaces (set-id bits
// dropped; the program stays executable for its owner); a new file gets 0600, a new program 0700.
// A file made and not whole is left for the swap to remove.
bool WriteStaged(const std::string& staged, const std::string& target, const std::vector<uint8_t>& bytes,
                 bool executable, const UpdateStepGate& gate)
{
    const int fd = gate && !gate(EUpdateStep::Stage, staged)
                       ? -1
                       : open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!stream)
    {
        LOG_ERROR("Cannot create a file beside %s: %s\n", target.c_str(), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    struct stat replaced = {};
    mode_t mode = executable ? 0700 : 0600;
    if (stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        mode = (replaced.st_mode & 0777) | (executable ? S_IXUSR : 0);
    bool written = fchmod(fd, mode) == 0 && FileWrite(stream, bytes.data(), static_cast<int32_t>(bytes.size())) &&
                   (!gate || gate(EUpdateStep::Flush, staged)) && fsync(fd) == 0;
    written = FileClose(stream) && written;
    if (!written)
        LOG_ERROR("Writing %s failed\n", target.c_str());
    return written;
}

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

// Why an entry other than the program is not written, by its name and size, or null.
const char* SkipReason(const ZipEntry& entry, const std::string& programName)
{
    if (IsFolderEntry(entry))
        return "a directory";
    if (!IsSafeUpdateEntryName(entry.name))
        return "a name outside the program's directory";
    if (entry.name == programName || entry.name == programName + ".old")
        return "the program's own name";
    if (entry.name.compare(entry.name.rfind('/') + 1, UpdateStagingMarker(programName).size(),
                           UpdateStagingMarker(programName)) == 0)
        return "a name of the installation's own files";
    if (entry.size == 0)
        return "empty";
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

// The longest name the installation gives a file of its own beside a target: a temporary's, or the
// program's ".old".
size_t LongestOwnName(const std::string& programName)
{
    return std::max(UpdateStagingMarker(programName).size() + std::to_string(getpid()).size() + 7,
                    programName.size() + 4);
}

// Whether the target, and the installation's own files beside it, fit the limits of its folder's
// file system: each name within NAME_MAX, each path within PATH_MAX.
bool FitsFolderLimits(const std::string& directory, const std::string& name, const std::string& programName)
{
    const std::string target = directory + "/" + name;
    const std::string folder = FolderOf(target);
    long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    long pathMax = pathconf(folder.c_str(), _PC_PATH_MAX);
    nameMax = nameMax > 0 ? nameMax : NAME_MAX;
    pathMax = pathMax > 0 ? pathMax : PATH_MAX;
    const size_t longest = std::max(target.size() - folder.size() - 1, LongestOwnName(programName));
    if (longest <= static_cast<size_t>(nameMax) && folder.size() + 1 + longest < static_cast<size_t>(pathMax))
        return true;
    LOG_ERROR("Update package refused: entry \"%s\" or a file beside it would be named past what %s takes (names "
              "of %ld bytes, paths of %ld)\n",
              name.c_str(), folder.c_str(), nameMax, pathMax - 1);
    return false;
}

// Where an entry's file is, to tell two names of one file apart; null, or why the entry is not
// written: its folder is not one the installation reaches inside the directory without a link
// (update_entries.h), or the target is a folder.
const char* FileKey(UpdateFolders& folders, const std::string& name, std::string& key)
{
    const int folder = folders.Of(name);
    struct stat info;
    if (folder < 0 || fstat(folder, &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "not a file in an existing directory"
                                                   : "in a folder that is a link or not inside the program's directory";
    key = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + UpdateBaseName(name);
    if (fstatat(folder, UpdateBaseName(name).c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode))
        return "not a file in an existing directory";
    return nullptr;
}

// The entries to write besides the program, in the archive's order: skipped ones are logged, and
// false (nothing written yet) when one does not fit the folder's limits.
bool PlanEntries(const ZipReader& reader, const ZipEntry& programEntry, const std::string& directory,
                 const std::string& programName, std::vector<const ZipEntry*>& written)
{
    std::string programKey;
    if (!FitsFolderLimits(directory, programName, programName))
        return false;
    UpdateFolders folders;
    if (!folders.Open(directory) || FileKey(folders, programName, programKey))
    {
        LOG_ERROR("%s/%s cannot be a program file\n", directory.c_str(), programName.c_str());
        return false;
    }
    std::set<std::string> files = {programKey};
    for (const ZipEntry& entry : reader.entries)
    {
        if (entry.index == programEntry.index)
            continue;
        const char* reason = SkipReason(entry, programName);
        if (!reason && !FitsFolderLimits(directory, entry.name, programName))
            return false;
        std::string key;
        if (!reason)
            reason = FileKey(folders, entry.name, key);
        if (!reason && !files.insert(key).second)
            reason = key == programKey ? "the program's own name" : "a second entry of that file";
        if (reason)
        {
            LOG_WARNING("Update package entry \"%s\" skipped: %s\n", entry.name.c_str(), reason);
            continue;
        }
        written.push_back(&entry);
    }
    return true;
}
} // namespace

EUpdaterStatus InstallUpdatePackage(const uint8_t* data, size_t size, const std::string& directory,
                                    const std::string& programName, const UpdateStepGate& gate)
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
    std::vector<const ZipEntry*> entries;
    if (!PlanEntries(reader, programEntry, directory, programName, entries))
        return EUpdaterStatus::ProgramWriteFailed;
    std::vector<uint8_t> bytes;
    if (!Extract(reader, programEntry, bytes))
    {
        LOG_ERROR("Update package entry %s cannot be extracted\n", programName.c_str());
        return EUpdaterStatus::PackageInvalid;
    }
    // An earlier installation stopped part-way is put right first; one under way stops this one.
    const EUpdateRepair repair = RepairInterruptedUpdate(directory, programName, gate);
    if (repair == EUpdateRepair::InProgress || repair == EUpdateRepair::Failed)
    {
        LOG_ERROR("Another update of %s is under way or cannot be put right\n", directory.c_str());
        return EUpdaterStatus::ProgramWriteFailed;
    }

    // The program is the first file written and the last one put in place.
    std::vector<std::string> targets;
    for (const ZipEntry* entry : entries)
        targets.push_back(entry->name);
    targets.push_back(programName);
    UpdateSwap swap(directory, programName, gate);
    if (!swap.Begin(targets) ||
        !WriteStaged(swap.StagedPath(entries.size()), directory + "/" + programName, bytes, true, gate))
        return EUpdaterStatus::ProgramWriteFailed;
    LOG_INFO("Extracted %s\n", programName.c_str());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Nothing is in place yet: the staged files go with the swap.
        if (!Extract(reader, *entries[i], bytes))
        {
            LOG_ERROR("Update package refused: entry \"%s\" cannot be extracted\n", entries[i]->name.c_str());
            return EUpdaterStatus::PackageEntryUnreadable;
        }
        if (!WriteStaged(swap.StagedPath(i), directory + "/" + entries[i]->name, bytes, false, gate))
            return EUpdaterStatus::ProgramWriteFailed;
        LOG_INFO("Extracted %s\n", entries[i]->name.c_str());
    }
    std::vector<uint8_t>().swap(bytes);

    if (!swap.Commit())
        return EUpdaterStatus::ProgramWriteFailed;
    return EUpdaterStatus::UpdateInstalled;
}
