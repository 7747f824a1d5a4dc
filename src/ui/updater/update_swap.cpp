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

// The swap in the order it runs:
//   1. The journal's text: its names escaped, written out, read back and checked.
//   2. Names in the folders: looked at, removed, renamed and flushed, each by its folder's
//      descriptor (UpdateFolders), so that no step resolves a folder by its path again.
//   3. The swap's steps: a file moved aside and its new one put in place; one file undone, the
//      whole undone, the whole finished.
//   4. UpdateSwap: Begin and its journals, Commit.
//   5. The repair at start-up: the journal opened and locked, checked, then finished or undone.

// ---- 1. The journal's text --------------------------------------------------------------------

namespace
{
constexpr const char* kJournalHeader = "update journal 1";

using SwapFile = UpdateSwap::File;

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
        if (text.size() + static_cast<size_t>(count) > kUpdateJournalMaxBytes)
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

} // namespace

// ---- 2. Names in the folders ------------------------------------------------------------------

namespace
{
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

// One name in a folder of the installation, with the path it is logged and gated by.
struct Name
{
    int folder = -1;
    std::string name;
    std::string path;
};

// The target's, staged and aside names of a file, in the target's folder (-1 when that folder is not
// one inside the install folder).
struct SwapNames
{
    Name target;
    Name staged;
    Name aside;
};

SwapNames NamesOf(const std::string& directory, UpdateFolders& folders, const SwapFile& file)
{
    const int folder = folders.Of(file.target);
    const std::string path = directory + "/" + file.target;
    const std::string prefix = path.substr(0, path.rfind('/') + 1);
    return {{folder, UpdateBaseName(file.target), path},
            {folder, file.staged, prefix + file.staged},
            {folder, file.aside, prefix + file.aside}};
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

EPresence Look(const Name& name, struct stat& info)
{
    if (fstatat(name.folder, name.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EPresence::There;
    return errno == ENOENT ? EPresence::Missing : EPresence::Unknown;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool IsRecordedFile(const struct stat& info, const SwapFile& file)
{
    return static_cast<uint64_t>(info.st_dev) == file.device && static_cast<uint64_t>(info.st_ino) == file.inode;
}

bool Remove(const UpdateStepGate& gate, const Name& name)
{
    if (Allowed(gate, EUpdateStep::Remove, name.path) && unlinkat(name.folder, name.name.c_str(), 0) == 0)
        return true;
    LOG_ERROR("Cannot remove %s: %s\n", name.path.c_str(), std::strerror(errno));
    return false;
}

// Renames without replacing what may have taken the name meanwhile, where the file system can.
bool RenameToFreeName(const Name& from, const Name& to)
{
    if (renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    struct stat info;
    return (errno == EINVAL || errno == ENOSYS) && Look(to, info) == EPresence::Missing &&
           renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0;
}

// A file system without hard links.
bool NoLinksHere(int error) { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }

bool FlushFolder(const UpdateStepGate& gate, int folder, const std::string& path)
{
    // Some file systems cannot flush a folder (EINVAL): their names are as safe as they get.
    return Allowed(gate, EUpdateStep::Flush, path) && (fsync(folder) == 0 || errno == EINVAL);
}

bool FlushFolders(const std::string& directory, UpdateFolders& folders, const std::vector<SwapFile>& files,
                  const UpdateStepGate& gate)
{
    std::set<std::string> paths;
    bool flushed = FlushFolder(gate, folders.Root(), directory);
    for (const SwapFile& file : files)
    {
        const Name target = NamesOf(directory, folders, file).target;
        const std::string path = target.path.substr(0, target.path.rfind('/'));
        if (path != directory && paths.insert(path).second)
            flushed = target.folder >= 0 && FlushFolder(gate, target.folder, path) && flushed;
    }
    if (!flushed)
        LOG_ERROR("Cannot flush the folders of %s to disk\n", directory.c_str());
    return flushed;
}

// A name of the temporaries' form that nothing in the folder has and that was not chosen before.
bool ChooseFreeName(const Name& beside, const std::string& programName, std::set<std::string>& chosen,
                    std::string& name)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<int> letter(0, 61);
    const std::string prefix = UpdateStagingMarker(programName) + std::to_string(getpid()) + "-";
    const std::string folder = beside.path.substr(0, beside.path.rfind('/'));
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = prefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[letter(random)];
        struct stat info;
        if (Look({beside.folder, name, ""}, info) == EPresence::Missing && chosen.insert(folder + "/" + name).second)
            return true;
    }
    LOG_ERROR("No free name for a file of the update in %s\n", folder.c_str());
    return false;
}

bool RemoveJournal(const std::string& directory, UpdateFolders& folders, const std::string& programName,
                   const UpdateStepGate& gate)
{
    return Remove(gate, {folders.Root(), UpdateJournalName(programName), JournalPath(directory, programName)}) &&
           FlushFolder(gate, folders.Root(), directory);
}

// True when none is left.
bool RemoveStaged(const std::string& directory, UpdateFolders& folders, const std::vector<SwapFile>& files,
                  const UpdateStepGate& gate)
{
    bool removed = true;
    for (const SwapFile& file : files)
    {
        const Name staged = NamesOf(directory, folders, file).staged;
        struct stat info;
        const EPresence seen = Look(staged, info);
        if (seen != EPresence::Missing)
            removed = seen == EPresence::There && Remove(gate, staged) && removed;
    }
    return removed;
}

// ---- 3. The swap's steps ----------------------------------------------------------------------

// Moves the old file aside: the program's by a second name, so that its path never goes missing.
bool MoveAside(const SwapNames& names, bool program, const UpdateStepGate& gate)
{
    struct stat info;
    const EPresence old = Look(names.target, info);
    if (old == EPresence::Missing)
        return true;
    if (old == EPresence::Unknown)
    {
        LOG_ERROR("Cannot look at %s: %s\n", names.target.path.c_str(), std::strerror(errno));
        return false;
    }
    if (Allowed(gate, EUpdateStep::MoveAside, names.target.path) &&
        (program ? linkat(names.target.folder, names.target.name.c_str(), names.aside.folder, names.aside.name.c_str(),
                          0) == 0
                 : RenameToFreeName(names.target, names.aside)))
        return true;
    // Without hard links here the program is replaced without its ".old" file, as it can be undone
    // without: its path is never moved.
    if (program && NoLinksHere(errno))
    {
        LOG_WARNING("%s is replaced without keeping it as %s: %s\n", names.target.path.c_str(),
                    names.aside.name.c_str(), std::strerror(errno));
        return true;
    }
    LOG_ERROR("Cannot move %s aside: %s\n", names.target.path.c_str(), std::strerror(errno));
    return false;
}

// Gives the new file its target's name and keeps its staged name, by which a repair knows the
// target for the new file and not for one the journal merely names by its inode. The program's
// path is never missing, so its new file goes in by a rename from a third name; every other
// target's name is free once its old file is aside.
bool PutInPlace(const SwapNames& names, bool program, const std::string& programName, const UpdateStepGate& gate)
{
    const int folder = names.target.folder;
    const char* target = names.target.name.c_str();
    // The program's new file goes in from a third name, or, without hard links, from its staged one.
    std::string from = names.staged.name;
    std::string third;
    if (program)
    {
        std::set<std::string> chosen;
        if (!ChooseFreeName(names.staged, programName, chosen, third))
            return false;
        if (linkat(folder, from.c_str(), folder, third.c_str(), 0) == 0)
            from = third;
        else if (NoLinksHere(errno))
            third.clear();
        else
        {
            LOG_ERROR("Cannot put %s in place: %s\n", names.target.path.c_str(), std::strerror(errno));
            return false;
        }
    }
    bool placed = Allowed(gate, EUpdateStep::PutInPlace, names.target.path);
    if (placed && program)
        placed = renameat(folder, from.c_str(), folder, target) == 0;
    else if (placed)
        placed = linkat(folder, from.c_str(), folder, target, 0) == 0 ||
                 (NoLinksHere(errno) && RenameToFreeName(names.staged, names.target));
    if (!placed)
    {
        const int error = errno;
        if (!third.empty())
            (void)unlinkat(folder, third.c_str(), 0);
        LOG_ERROR("Cannot put %s in place: %s\n", names.target.path.c_str(), std::strerror(error));
    }
    return placed;
}

// Undoes one file; false when a step failed or its state cannot be seen. A target is taken for its
// new file when it is the file the journal records and, unless this swap put it there itself,
// still the one its staged name holds.
bool UndoFile(const SwapNames& names, const SwapFile& file, bool ownSwap, const UpdateStepGate& gate)
{
    struct stat target;
    struct stat aside;
    struct stat staged;
    const EPresence targetSeen = Look(names.target, target);
    const EPresence asideSeen = Look(names.aside, aside);
    if (targetSeen == EPresence::Unknown || asideSeen == EPresence::Unknown)
    {
        LOG_ERROR("Cannot look at %s: %s\n", names.target.path.c_str(), std::strerror(errno));
        return false;
    }
    const bool isNew = targetSeen == EPresence::There && IsRecordedFile(target, file) &&
                       (ownSwap || (Look(names.staged, staged) == EPresence::There && SameFile(staged, target)));
    if (asideSeen == EPresence::There)
    {
        if (isNew || targetSeen == EPresence::Missing)
        {
            if (Allowed(gate, EUpdateStep::PutBack, names.target.path) &&
                (isNew ? renameat(names.aside.folder, names.aside.name.c_str(), names.target.folder,
                                  names.target.name.c_str()) == 0
                       : RenameToFreeName(names.aside, names.target)))
                return true;
            LOG_ERROR("Cannot put the old %s back: %s\n", names.target.path.c_str(), std::strerror(errno));
            return false;
        }
        // The program's second name, made before its new file went in.
        if (SameFile(target, aside))
            return Remove(gate, names.aside);
        // Neither the new file nor the old one is there (another's since): that stays, and the old
        // file under its aside name.
        LOG_WARNING("%s is neither the old nor the new file: left as it is, the old one as %s\n",
                    names.target.path.c_str(), names.aside.path.c_str());
        return true;
    }
    // A new file with no old one to put back.
    if (isNew)
        return Remove(gate, names.target);
    return true;
}

// From the last file back; the staged files go once every file is undone, then the journal.
bool Undo(const std::string& directory, UpdateFolders& folders, const std::string& programName,
          const std::vector<SwapFile>& files, bool ownSwap, const UpdateStepGate& gate)
{
    bool undone = true;
    for (size_t i = files.size(); i-- > 0;)
        undone = UndoFile(NamesOf(directory, folders, files[i]), files[i], ownSwap, gate) && undone;
    undone = FlushFolders(directory, folders, files, gate) && undone;
    undone =
        undone && RemoveStaged(directory, folders, files, gate) && RemoveJournal(directory, folders, programName, gate);
    if (!undone)
        LOG_ERROR("The update in %s is not wholly undone: the next start goes on with it\n", directory.c_str());
    return undone;
}

// Every new file is in: once their names are on disk the old ones go (the program's ".old" stays)
// and the new ones' staged names, then the journal, which stays while any of them does.
bool Finish(const std::string& directory, UpdateFolders& folders, const std::string& programName,
            const std::vector<SwapFile>& files, const UpdateStepGate& gate)
{
    if (!FlushFolders(directory, folders, files, gate))
        return false;
    bool removed = true;
    for (const SwapFile& file : files)
    {
        const Name aside = NamesOf(directory, folders, file).aside;
        struct stat info;
        const EPresence seen = file.target == programName ? EPresence::Missing : Look(aside, info);
        if (seen != EPresence::Missing)
            removed = seen == EPresence::There && Remove(gate, aside) && removed;
    }
    return removed && RemoveStaged(directory, folders, files, gate) && FlushFolders(directory, folders, files, gate) &&
           RemoveJournal(directory, folders, programName, gate);
}
} // namespace

// ---- 4. UpdateSwap ----------------------------------------------------------------------------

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
        if (RemoveStaged(directory, folders, files, gate) && journal >= 0)
            (void)RemoveJournal(directory, folders, programName, gate);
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
    if (!folders.Open(directory))
    {
        LOG_ERROR("Cannot open the program's folder %s: %s\n", directory.c_str(), std::strerror(errno));
        return false;
    }
    std::set<std::string> chosen;
    files.clear();
    for (const std::string& target : targets)
    {
        SwapFile file;
        file.target = target;
        const Name name = NamesOf(directory, folders, file).target;
        if (name.folder < 0)
        {
            LOG_ERROR("The folder of %s is not one inside %s: %s\n", name.path.c_str(), directory.c_str(),
                      std::strerror(errno));
            return false;
        }
        if (!ChooseFreeName(name, programName, chosen, file.staged))
            return false;
        files.push_back(std::move(file));
    }
    return WriteJournal(false);
}

std::string UpdateSwap::StagedPath(size_t i) const
{
    const std::string target = directory + "/" + files[i].target;
    return target.substr(0, target.rfind('/') + 1) + files[i].staged;
}

// Written under a temporary name, flushed and locked, then given the journal's name: the first
// journal only where none is, the second over the first. The descriptor keeps the lock.
bool UpdateSwap::WriteJournal(bool swapping)
{
    const std::string temporaryName = UpdateStagingMarker(programName) + std::to_string(getpid()) + "-XXXXXX";
    std::string temporary = directory + "/" + temporaryName;
    const std::string path = JournalPath(directory, programName);
    const std::string name = UpdateJournalName(programName);
    const int root = folders.Root();
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    const std::string made = temporary.substr(directory.size() + 1);
    bool named = fd >= 0 && WriteWhole(fd, JournalText(files, swapping)) &&
                 Allowed(gate, EUpdateStep::Flush, temporary) && fsync(fd) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                 Allowed(gate, EUpdateStep::Journal, path) &&
                 (swapping ? renameat(root, made.c_str(), root, name.c_str())
                           : linkat(root, made.c_str(), root, name.c_str(), 0)) == 0;
    const int error = errno;
    if (fd >= 0 && !(named && swapping))
        unlinkat(root, made.c_str(), 0);
    if (named)
    {
        if (journal >= 0)
            close(journal);
        journal = fd;
        named = FlushFolder(gate, root, directory);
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
        const EPresence made = Look(NamesOf(directory, folders, file).staged, info);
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
        else if (!ChooseFreeName(NamesOf(directory, folders, file).target, programName, chosen, file.aside))
            return false;
    }
    struct stat info;
    const Name oldProgram = {folders.Root(), programName + ".old", directory + "/" + programName + ".old"};
    if (Look(oldProgram, info) == EPresence::There && !Remove(gate, oldProgram))
        return false;
    files = std::move(written);
    if (!WriteJournal(true))
        return false;

    bool placed = true;
    for (size_t i = 0; placed && i < files.size(); ++i)
    {
        const bool program = i + 1 == files.size();
        const SwapNames names = NamesOf(directory, folders, files[i]);
        // Every other new file's name is on disk before the program's goes in.
        placed = (!program || FlushFolders(directory, folders, files, gate)) && MoveAside(names, program, gate) &&
                 PutInPlace(names, program, programName, gate);
    }
    ended = true;
    if (!placed)
    {
        (void)Undo(directory, folders, programName, files, true, gate);
        return false;
    }
    if (!Finish(directory, folders, programName, files, gate))
        LOG_WARNING("The update in %s is in; the next start finishes tidying it\n", directory.c_str());
    return true;
}

// ---- 5. The repair at start-up ----------------------------------------------------------------

namespace
{
// Opens and locks the journal that its name holds once locked (an installation may end between
// the open and the lock, and another begin); false with NoJournal, InProgress or Failed (logged).
bool OpenJournal(const std::string& directory, int root, const std::string& programName, Descriptor& journal,
                 EUpdateRepair& result)
{
    const std::string path = JournalPath(directory, programName);
    const std::string name = UpdateJournalName(programName);
    for (int attempt = 0;; ++attempt)
    {
        journal.fd = openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (journal.fd < 0 && errno == ENOENT)
        {
            result = EUpdateRepair::NoJournal;
            return false;
        }
        if (journal.fd < 0 && errno == ELOOP)
        {
            LOG_ERROR("The update journal %s is a link: the files it names are left as they are\n", path.c_str());
            result = EUpdateRepair::Failed;
            return false;
        }
        if (journal.fd < 0 || flock(journal.fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (journal.fd >= 0 && errno == EWOULDBLOCK)
            {
                LOG_INFO("An update is being installed in %s\n", directory.c_str());
                result = EUpdateRepair::InProgress;
                return false;
            }
            LOG_ERROR("The update journal %s cannot be opened: %s\n", path.c_str(), std::strerror(errno));
            result = EUpdateRepair::Failed;
            return false;
        }
        struct stat named = {};
        struct stat opened;
        const EPresence seen = Look({root, name, path}, named);
        if (seen == EPresence::Missing)
        {
            result = EUpdateRepair::NoJournal;
            return false;
        }
        if (seen == EPresence::There && fstat(journal.fd, &opened) == 0 && SameFile(opened, named))
        {
            if (S_ISREG(opened.st_mode))
                return true;
            LOG_ERROR("The update journal %s is not a regular file\n", path.c_str());
            result = EUpdateRepair::Failed;
            return false;
        }
        if (attempt == 2)
        {
            LOG_ERROR("The update journal %s does not hold still\n", path.c_str());
            result = EUpdateRepair::Failed;
            return false;
        }
        close(journal.fd);
        journal.fd = -1;
    }
}
} // namespace

EUpdateRepair RepairInterruptedUpdate(const std::string& directory, const std::string& programName,
                                      const UpdateStepGate& gate)
{
    const std::string path = JournalPath(directory, programName);
    UpdateFolders folders;
    if (!folders.Open(directory))
    {
        if (errno == ENOENT)
            return EUpdateRepair::NoJournal;
        LOG_ERROR("Cannot open the program's folder %s: %s\n", directory.c_str(), std::strerror(errno));
        return EUpdateRepair::Failed;
    }
    Descriptor journal;
    EUpdateRepair unopened = EUpdateRepair::NoJournal;
    if (!OpenJournal(directory, folders.Root(), programName, journal, unopened))
        return unopened;

    std::string text;
    bool swapping = false;
    std::vector<SwapFile> files;
    if (!ReadJournal(journal.fd, text) || !ParseJournal(text, programName, swapping, files))
    {
        LOG_ERROR("The update journal %s cannot be read: the files it names are left as they are\n", path.c_str());
        return EUpdateRepair::Failed;
    }
    // Every step below is taken by name in a folder walked to from here: a journal naming a file
    // whose folder is a link, or leaves the install folder, is not acted on at all.
    for (const SwapFile& file : files)
    {
        if (folders.Of(file.target) < 0)
        {
            LOG_ERROR("The update journal %s names %s, whose folder is not one inside %s: the files it names are "
                      "left as they are\n",
                      path.c_str(), file.target.c_str(), directory.c_str());
            return EUpdateRepair::Failed;
        }
    }
    if (!swapping)
    {
        LOG_INFO("Removing the files of the update that was stopped in %s\n", directory.c_str());
        return RemoveStaged(directory, folders, files, gate) && RemoveJournal(directory, folders, programName, gate)
                   ? EUpdateRepair::Undone
                   : EUpdateRepair::Failed;
    }
    bool finished = true;
    for (const SwapFile& file : files)
    {
        struct stat target;
        finished = finished && Look(NamesOf(directory, folders, file).target, target) == EPresence::There &&
                   IsRecordedFile(target, file);
    }
    if (finished)
    {
        LOG_INFO("Finishing the update that was stopped in %s\n", directory.c_str());
        return Finish(directory, folders, programName, files, gate) ? EUpdateRepair::Finished : EUpdateRepair::Failed;
    }
    LOG_INFO("Undoing the update that was stopped in %s\n", directory.c_str());
    return Undo(directory, folders, programName, files, false, gate) ? EUpdateRepair::Undone : EUpdateRepair::Failed;
}
