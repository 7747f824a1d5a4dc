#include "ui/updater/update_swap.h"

#include "core/log.h"
#include "core/temporary_files.h"
#include "ui/updater/update_entries.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* kJournalHeader = "update journal 1";
// The journal of the largest package of the longest names, every byte of them escaped, fits.
constexpr size_t kJournalMaxBytes = (kUpdateMaxEntries + 2) * (size_t{16} << 10);

// A descriptor closed on the way out; closing the journal's releases its lock.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

using SwapFile = UpdateSwap::File;

struct SwapPaths
{
    std::string target;
    std::string staged;
    std::string aside;
};

SwapPaths PathsOf(const std::string& directory, const SwapFile& file)
{
    SwapPaths paths;
    paths.target = directory + "/" + file.target;
    const std::string folder = FolderOf(paths.target) + "/";
    paths.staged = folder + file.staged;
    paths.aside = folder + file.aside;
    return paths;
}

std::string JournalPath(const std::string& directory, const std::string& programName)
{
    return directory + "/" + UpdateJournalName(programName);
}

// The step, unless the gate fails it.
bool Allowed(const UpdateStepGate& gate, EUpdateStep step, const std::string& path)
{
    if (!gate || gate(step, path))
        return true;
    errno = EIO;
    return false;
}

enum class EPresence : int
{
    There = 0,
    Missing = 1,
    Unknown = 2,
};

EPresence Look(const std::string& path, struct stat& info)
{
    if (lstat(path.c_str(), &info) == 0)
        return EPresence::There;
    return errno == ENOENT ? EPresence::Missing : EPresence::Unknown;
}

bool IsNewFile(const struct stat& info, const SwapFile& file)
{
    return static_cast<uint64_t>(info.st_dev) == file.device && static_cast<uint64_t>(info.st_ino) == file.inode;
}

bool Remove(const UpdateStepGate& gate, const std::string& path)
{
    if (Allowed(gate, EUpdateStep::Remove, path) && unlink(path.c_str()) == 0)
        return true;
    LOG_ERROR("Cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

// Renames without replacing what may have taken the name meanwhile, where the file system can.
bool RenameToFreeName(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    struct stat info;
    return (errno == EINVAL || errno == ENOSYS) && Look(to, info) == EPresence::Missing &&
           rename(from.c_str(), to.c_str()) == 0;
}

bool FlushFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot flush a folder (EINVAL): their names are as safe as they get.
    const bool flushed = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return flushed;
}

bool FlushFolders(const std::string& directory, const std::vector<SwapFile>& files)
{
    std::set<std::string> folders = {directory};
    for (const SwapFile& file : files)
        folders.insert(FolderOf(directory + "/" + file.target));
    bool flushed = true;
    for (const std::string& folder : folders)
        flushed = FlushFolder(folder) && flushed;
    if (!flushed)
        LOG_ERROR("Cannot flush the folders of %s to disk\n", directory.c_str());
    return flushed;
}

// Journal text: names with their blanks, controls and "%" escaped as "%" and two hex digits.
std::string Escaped(const std::string& name)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || byte == '%')
        {
            text += '%';
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
        else
            text += c;
    }
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Unescaped(const std::string& text, std::string& name)
{
    name.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            name += text[i];
            continue;
        }
        const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
        if (low < 0)
            return false;
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

constexpr const char* kStaging = "staging";
constexpr const char* kSwapping = "swapping";

// Before the swap each target with its staged file; for the swap, each with its staged file's
// device and inode and its aside name too.
std::string JournalText(const std::vector<SwapFile>& files, bool swapping)
{
    std::string text = std::string(kJournalHeader) + "\n" + (swapping ? kSwapping : kStaging) + "\n";
    for (const SwapFile& file : files)
    {
        if (swapping)
            text += std::to_string(file.device) + " " + std::to_string(file.inode) + " ";
        text += Escaped(file.target) + " " + Escaped(file.staged);
        text += swapping ? " " + Escaped(file.aside) + "\n" : "\n";
    }
    return text + "end " + std::to_string(files.size()) + "\n";
}

bool ParseNumber(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 20)
        return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// A name the installation made beside a target.
bool IsOwnTemporary(const std::string& name, const std::string& programName)
{
    return TemporaryNameOwner(name, UpdateStagingMarker(programName), ETemporaryTail::SixCharacters) > 0;
}

// The journal's files, checked to be what UpdateSwap writes: names within the folder, of the
// installation's own forms, the program last.
bool ParseJournal(const std::string& text, const std::string& programName, bool& swapping, std::vector<SwapFile>& files)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return false;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 4 || lines[0] != kJournalHeader || (lines[1] != kStaging && lines[1] != kSwapping) ||
        lines.back() != "end " + std::to_string(lines.size() - 3))
        return false;
    swapping = lines[1] == kSwapping;
    files.clear();
    for (size_t line = 2; line + 1 < lines.size(); ++line)
    {
        std::vector<std::string> fields;
        size_t from = 0;
        for (;;)
        {
            const size_t space = lines[line].find(' ', from);
            fields.push_back(lines[line].substr(from, space == std::string::npos ? std::string::npos : space - from));
            if (space == std::string::npos)
                break;
            from = space + 1;
        }
        SwapFile file;
        const size_t names = swapping ? 2 : 0;
        if (fields.size() != (swapping ? 5u : 2u) ||
            (swapping && (!ParseNumber(fields[0], file.device) || !ParseNumber(fields[1], file.inode))) ||
            !Unescaped(fields[names], file.target) || !Unescaped(fields[names + 1], file.staged) ||
            (swapping && !Unescaped(fields[4], file.aside)))
            return false;
        const bool program = line + 2 == lines.size();
        if (!IsSafeUpdateEntryName(file.target) || (file.target == programName) != program ||
            !IsOwnTemporary(file.staged, programName) ||
            (swapping && !(program ? file.aside == programName + ".old" : IsOwnTemporary(file.aside, programName))))
            return false;
        files.push_back(std::move(file));
    }
    return true;
}

// Reads the open journal whole, within its bound.
bool ReadJournal(int fd, std::string& text)
{
    char block[4096];
    for (;;)
    {
        const ssize_t count = read(fd, block, sizeof(block));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0;
        if (text.size() + static_cast<size_t>(count) > kJournalMaxBytes)
            return false;
        text.append(block, static_cast<size_t>(count));
    }
}

bool WriteWhole(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size())
    {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

// A name of the temporaries' form that nothing in the folder has and that was not chosen before.
bool ChooseFreeName(const std::string& folder, const std::string& programName, std::set<std::string>& chosen,
                    std::string& name)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<int> letter(0, 61);
    const std::string prefix = UpdateStagingMarker(programName) + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = prefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[letter(random)];
        struct stat info;
        if (Look(folder + "/" + name, info) == EPresence::Missing && chosen.insert(folder + "/" + name).second)
            return true;
    }
    LOG_ERROR("No free name for a file of the update in %s\n", folder.c_str());
    return false;
}

bool RemoveJournal(const std::string& directory, const std::string& programName, const UpdateStepGate& gate)
{
    return Remove(gate, JournalPath(directory, programName)) && FlushFolder(directory);
}

// True when none is left.
bool RemoveStaged(const std::string& directory, const std::vector<SwapFile>& files, const UpdateStepGate& gate)
{
    bool removed = true;
    for (const SwapFile& file : files)
    {
        const std::string staged = PathsOf(directory, file).staged;
        struct stat info;
        const EPresence seen = Look(staged, info);
        if (seen != EPresence::Missing)
            removed = seen == EPresence::There && Remove(gate, staged) && removed;
    }
    return removed;
}

// Moves the old file aside: the program's by a second name, so that its path never goes missing.
bool MoveAside(const std::string& directory, const SwapFile& file, bool program, const UpdateStepGate& gate)
{
    const SwapPaths paths = PathsOf(directory, file);
    struct stat info;
    const EPresence old = Look(paths.target, info);
    if (old == EPresence::Missing)
        return true;
    if (old == EPresence::Unknown)
    {
        LOG_ERROR("Cannot look at %s: %s\n", paths.target.c_str(), std::strerror(errno));
        return false;
    }
    if (Allowed(gate, EUpdateStep::MoveAside, paths.target) &&
        (program ? link(paths.target.c_str(), paths.aside.c_str()) == 0 : RenameToFreeName(paths.target, paths.aside)))
        return true;
    // Without hard links here the program is replaced without its ".old" file, as it can be undone
    // without: its path is never moved.
    if (program && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK))
    {
        LOG_WARNING("%s is replaced without keeping it as %s: %s\n", paths.target.c_str(), file.aside.c_str(),
                    std::strerror(errno));
        return true;
    }
    LOG_ERROR("Cannot move %s aside: %s\n", paths.target.c_str(), std::strerror(errno));
    return false;
}

bool PutInPlace(const std::string& directory, const SwapFile& file, const UpdateStepGate& gate)
{
    const SwapPaths paths = PathsOf(directory, file);
    if (Allowed(gate, EUpdateStep::PutInPlace, paths.target) && rename(paths.staged.c_str(), paths.target.c_str()) == 0)
        return true;
    LOG_ERROR("Cannot put %s in place: %s\n", paths.target.c_str(), std::strerror(errno));
    return false;
}

// Undoes one file; false when a step failed or its state cannot be seen.
bool UndoFile(const std::string& directory, const SwapFile& file, const UpdateStepGate& gate)
{
    const SwapPaths paths = PathsOf(directory, file);
    struct stat target;
    struct stat aside;
    const EPresence targetSeen = Look(paths.target, target);
    const EPresence asideSeen = Look(paths.aside, aside);
    if (targetSeen == EPresence::Unknown || asideSeen == EPresence::Unknown)
    {
        LOG_ERROR("Cannot look at %s: %s\n", paths.target.c_str(), std::strerror(errno));
        return false;
    }
    const bool isNew = targetSeen == EPresence::There && IsNewFile(target, file);
    if (asideSeen == EPresence::There)
    {
        if (isNew || targetSeen == EPresence::Missing)
        {
            if (Allowed(gate, EUpdateStep::PutBack, paths.target) &&
                rename(paths.aside.c_str(), paths.target.c_str()) == 0)
                return true;
            LOG_ERROR("Cannot put the old %s back: %s\n", paths.target.c_str(), std::strerror(errno));
            return false;
        }
        // The program's second name, made before its new file went in.
        if (target.st_dev == aside.st_dev && target.st_ino == aside.st_ino)
            return Remove(gate, paths.aside);
        // Neither the new file nor the old one is there (another's since): that stays, and the old
        // file under its aside name.
        LOG_WARNING("%s is neither the old nor the new file: left as it is, the old one as %s\n", paths.target.c_str(),
                    paths.aside.c_str());
        return true;
    }
    // A new file with no old one to put back.
    if (isNew)
        return Remove(gate, paths.target);
    return true;
}

// From the last file back; the staged files go once every file is undone, then the journal.
bool Undo(const std::string& directory, const std::string& programName, const std::vector<SwapFile>& files,
          const UpdateStepGate& gate)
{
    bool undone = true;
    for (size_t i = files.size(); i-- > 0;)
        undone = UndoFile(directory, files[i], gate) && undone;
    undone = FlushFolders(directory, files) && undone;
    undone = undone && RemoveStaged(directory, files, gate) && RemoveJournal(directory, programName, gate);
    if (!undone)
        LOG_ERROR("The update in %s is not wholly undone: the next start goes on with it\n", directory.c_str());
    return undone;
}

// Every new file is in: once their names are on disk the old ones go (the program's ".old" stays),
// then the journal, which stays while an old file does.
bool Finish(const std::string& directory, const std::string& programName, const std::vector<SwapFile>& files,
            const UpdateStepGate& gate)
{
    if (!FlushFolders(directory, files))
        return false;
    bool removed = true;
    for (const SwapFile& file : files)
    {
        const std::string aside = PathsOf(directory, file).aside;
        struct stat info;
        const EPresence seen = file.target == programName ? EPresence::Missing : Look(aside, info);
        if (seen != EPresence::Missing)
            removed = seen == EPresence::There && Remove(gate, aside) && removed;
    }
    return removed && FlushFolders(directory, files) && RemoveJournal(directory, programName, gate);
}
} // namespace

std::string UpdateJournalName(const std::string& programName) { return UpdateStagingMarker(programName) + "journal"; }

UpdateSwap::UpdateSwap(std::string directory, std::string programName, UpdateStepGate gate)
    : directory(std::move(directory)), programName(std::move(programName)), gate(std::move(gate))
{
}

UpdateSwap::~UpdateSwap()
{
    if (!ended)
    {
        // Staged files first: while the journal names them, a kill or a failure leaves none for good.
        if (RemoveStaged(directory, files, gate) && journal >= 0)
            (void)RemoveJournal(directory, programName, gate);
    }
    if (journal >= 0)
        close(journal);
}

bool UpdateSwap::Begin(const std::vector<std::string>& targets)
{
    if (targets.empty() || targets.back() != programName)
    {
        LOG_ERROR("An update's files must end with the program %s\n", programName.c_str());
        return false;
    }
    std::set<std::string> chosen;
    files.clear();
    for (const std::string& target : targets)
    {
        SwapFile file;
        file.target = target;
        if (!ChooseFreeName(FolderOf(directory + "/" + target), programName, chosen, file.staged))
            return false;
        files.push_back(std::move(file));
    }
    return WriteJournal(false);
}

std::string UpdateSwap::StagedPath(size_t i) const { return PathsOf(directory, files[i]).staged; }

// Written under a temporary name, flushed and locked, then given the journal's name: the first
// journal only where none is, the second over the first. The descriptor keeps the lock.
bool UpdateSwap::WriteJournal(bool swapping)
{
    std::string temporary = directory + "/" + UpdateStagingMarker(programName) + std::to_string(getpid()) + "-XXXXXX";
    const std::string path = JournalPath(directory, programName);
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    bool named = fd >= 0 && WriteWhole(fd, JournalText(files, swapping)) && fsync(fd) == 0 &&
                 flock(fd, LOCK_EX | LOCK_NB) == 0 && Allowed(gate, EUpdateStep::Journal, path) &&
                 (swapping ? rename(temporary.c_str(), path.c_str()) : link(temporary.c_str(), path.c_str())) == 0;
    const int error = errno;
    if (fd >= 0 && !(named && swapping))
        unlink(temporary.c_str());
    if (named)
    {
        if (journal >= 0)
            close(journal);
        journal = fd;
        named = FlushFolder(directory);
    }
    else if (fd >= 0)
        close(fd);
    if (!named)
        LOG_ERROR("Cannot write the update journal %s: %s\n", path.c_str(), std::strerror(error));
    return named;
}

bool UpdateSwap::Commit()
{
    // The targets whose new file was written, known from here by its device and inode.
    std::vector<SwapFile> written;
    for (SwapFile& file : files)
    {
        struct stat info;
        const EPresence made = Look(PathsOf(directory, file).staged, info);
        if (made == EPresence::Unknown)
            return false;
        if (made == EPresence::Missing)
            continue;
        file.device = static_cast<uint64_t>(info.st_dev);
        file.inode = static_cast<uint64_t>(info.st_ino);
        written.push_back(file);
    }
    if (written.empty() || written.back().target != programName)
    {
        LOG_ERROR("The update's program %s was not written\n", programName.c_str());
        return false;
    }
    // An aside name for every old file but the program's, which keeps its ".old" name; a ".old"
    // program still there is an earlier one's.
    std::set<std::string> chosen;
    for (SwapFile& file : written)
    {
        if (file.target == programName)
            file.aside = programName + ".old";
        else if (!ChooseFreeName(FolderOf(directory + "/" + file.target), programName, chosen, file.aside))
            return false;
    }
    struct stat info;
    const std::string oldProgram = directory + "/" + programName + ".old";
    if (Look(oldProgram, info) == EPresence::There && !Remove(gate, oldProgram))
        return false;
    files = std::move(written);
    if (!WriteJournal(true))
        return false;

    bool placed = true;
    for (size_t i = 0; placed && i < files.size(); ++i)
    {
        const bool program = i + 1 == files.size();
        // Every other new file's name is on disk before the program's goes in.
        placed = (!program || FlushFolders(directory, files)) && MoveAside(directory, files[i], program, gate) &&
                 PutInPlace(directory, files[i], gate);
    }
    ended = true;
    if (!placed)
    {
        (void)Undo(directory, programName, files, gate);
        return false;
    }
    if (!Finish(directory, programName, files, gate))
        LOG_WARNING("The update in %s is in; the next start finishes tidying it\n", directory.c_str());
    return true;
}

EUpdateRepair RepairInterruptedUpdate(const std::string& directory, const std::string& programName,
                                      const UpdateStepGate& gate)
{
    const std::string path = JournalPath(directory, programName);
    Descriptor journal;
    struct stat named = {};
    // The installation may end between the open and the lock, and another one begin: the journal
    // read is the one its name holds once locked.
    for (int attempt = 0;; ++attempt)
    {
        journal.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (journal.fd < 0 && errno == ENOENT)
            return EUpdateRepair::NoJournal;
        if (journal.fd < 0 || flock(journal.fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (journal.fd >= 0 && errno == EWOULDBLOCK)
            {
                LOG_INFO("An update is being installed in %s\n", directory.c_str());
                return EUpdateRepair::InProgress;
            }
            LOG_ERROR("The update journal %s cannot be opened: %s\n", path.c_str(), std::strerror(errno));
            return EUpdateRepair::Failed;
        }
        struct stat opened;
        const EPresence seen = Look(path, named);
        if (seen == EPresence::Missing)
            return EUpdateRepair::NoJournal;
        if (seen == EPresence::There && fstat(journal.fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
        {
            if (S_ISREG(opened.st_mode))
                break;
            LOG_ERROR("The update journal %s is not a regular file\n", path.c_str());
            return EUpdateRepair::Failed;
        }
        if (attempt == 2)
        {
            LOG_ERROR("The update journal %s does not hold still\n", path.c_str());
            return EUpdateRepair::Failed;
        }
        close(journal.fd);
        journal.fd = -1;
    }

    std::string text;
    bool swapping = false;
    std::vector<SwapFile> files;
    if (!ReadJournal(journal.fd, text) || !ParseJournal(text, programName, swapping, files))
    {
        LOG_ERROR("The update journal %s cannot be read: the files it names are left as they are\n", path.c_str());
        return EUpdateRepair::Failed;
    }
    if (!swapping)
    {
        LOG_INFO("Removing the files of the update that was stopped in %s\n", directory.c_str());
        return RemoveStaged(directory, files, gate) && RemoveJournal(directory, programName, gate)
                   ? EUpdateRepair::Undone
                   : EUpdateRepair::Failed;
    }
    bool finished = true;
    for (const SwapFile& file : files)
    {
        struct stat target;
        finished =
            finished && Look(PathsOf(directory, file).target, target) == EPresence::There && IsNewFile(target, file);
    }
    if (finished)
    {
        LOG_INFO("Finishing the update that was stopped in %s\n", directory.c_str());
        return Finish(directory, programName, files, gate) ? EUpdateRepair::Finished : EUpdateRepair::Failed;
    }
    LOG_INFO("Undoing the update that was stopped in %s\n", directory.c_str());
    return Undo(directory, programName, files, gate) ? EUpdateRepair::Undone : EUpdateRepair::Failed;
}
