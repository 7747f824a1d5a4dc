/*
 * Wraps stdio and POSIX calls for reading, writing, copying, replacing and listing files, with
 * failure shown by a false, zero or null result. The stream helpers build on one another: a copy
 * opens both files, asks for the size, then reads and writes one block. FileReplace and
 * FileReadRegular work on raw descriptors and also hand back an errno value, since they depend on
 * open flags, permission bits and the file's type. A directory is read into memory whole by
 * DirectoryListOpen, stepped through by DirectoryListNext and released by DirectoryListClose.
 */
#include "core/file.h"

#include "core/memory.h"
#include "core/temporary_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Indexed by the value of EFileMode, so the order must match the enumeration: WriteBinary is 2 and
// gives "wb".
const char* const kModes[] = {"rb", "r", "wb", "w", "wb+", "w+"};

// write may take fewer bytes than offered, so the loop goes on from the first unwritten one: if 4
// of 10 are taken, the next call offers 6. A call interrupted by a signal is repeated; another
// error leaves errno for the caller.
bool WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t written = write(fd, bytes + done, size - done);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}
} // namespace

FILE* FileOpen(const char* path, EFileMode mode)
{
    int index = static_cast<int>(mode);
    if (index < 0 || index > static_cast<int>(EFileMode::WriteUpdate))
        return nullptr;
    FILE* file = std::fopen(path, kModes[index]);
    if (file && std::ferror(file))
    {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool FileClose(FILE* file) { return file && std::fclose(file) == 0; }

int32_t FileRead(FILE* file, void* buffer, int32_t size)
{
    if (size < 0)
        return 0;
    size_t read = std::fread(buffer, 1, static_cast<size_t>(size), file);
    // A short count at the end of the file is no error and is returned as it is. The error flag
    // stays set on a stream until it is cleared, so an earlier failure also gives 0 here.
    if (std::ferror(file))
        return 0;
    return static_cast<int32_t>(read);
}

bool FileWrite(FILE* file, const void* data, int32_t size)
{
    if (size < 0)
        return false;
    std::fwrite(data, 1, static_cast<size_t>(size), file);
    if (std::ferror(file))
        return false;
    // fwrite may only have filled the stream's buffer, so a full disk can first show in this
    // flush.
    return std::fflush(file) == 0;
}

bool FileGetSize(FILE* file, int64_t& size)
{
    long position = std::ftell(file);
    if (position == -1)
        return false;
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    long end = std::ftell(file);
    size = end;
    // The position is restored even when the end could not be told; size is then -1 and the result
    // false.
    return std::fseek(file, position, SEEK_SET) == 0 && end != -1;
}

bool FileRename(const char* oldPath, const char* newPath) { return std::rename(oldPath, newPath) == 0; }

bool FileRemove(const char* path) { return std::remove(path) == 0; }

bool FileExists(const char* path)
{
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

bool FileCopy(const char* sourcePath, const char* destinationPath)
{
    FILE* source = FileOpen(sourcePath, EFileMode::ReadBinary);
    if (!source)
        return false;
    FILE* destination = FileOpen(destinationPath, EFileMode::WriteBinary);
    if (!destination)
    {
        FileClose(source);
        return false;
    }
    bool ok = false;
    int64_t size = 0;
    // The bound is strict because FileRead counts in int32_t and the block is one byte longer than
    // the file: count + 1 must not overflow. An empty file thus asks for a block of 1 byte, not 0.
    if (FileGetSize(source, size) && size < std::numeric_limits<int32_t>::max())
    {
        int32_t count = static_cast<int32_t>(size);
        MemBlock<uint8_t[]> block = MemNewArray<uint8_t>(int64_t{count} + 1);
        if (block && FileRead(source, block.get(), count) == count)
            ok = FileWrite(destination, block.get(), count);
    }
    FileClose(source);
    // Closing can still report a write error, so its result counts towards success.
    bool closed = FileClose(destination);
    return ok && closed;
}

bool DirectoryExists(const char* path)
{
    DIR* dir = opendir(path);
    if (!dir)
        return false;
    closedir(dir);
    return true;
}

bool FileReplace(const std::string& path, const std::string& bytes, bool refuseSymlink, int& error)
{
    return FileReplace(
        path, [&](const FileSink& sink) { return sink(bytes.data(), bytes.size()); }, refuseSymlink, error);
}

bool FileReplace(const std::string& path, const std::function<bool(const FileSink&)>& produce, bool refuseSymlink,
                 int& error)
{
    std::string target = path;
    struct stat info = {};
    // lstat describes the link itself, so a symlink that leads nowhere is noticed here and fails
    // in realpath instead of being replaced.
    bool replacing = lstat(path.c_str(), &info) == 0;
    if (replacing && S_ISLNK(info.st_mode))
    {
        if (refuseSymlink)
        {
            error = ELOOP;
            return false;
        }
        // Written through: the link stays, and the file it names is replaced in its own folder.
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved)
        {
            error = errno;
            return false;
        }
        target = resolved;
        std::free(resolved);
        // From here info describes the file behind the link, whose type and permission bits are
        // the ones used below.
        replacing = lstat(target.c_str(), &info) == 0;
    }
    // A FIFO, a device, a socket or a folder would be replaced by a plain file, never written.
    if (replacing && !S_ISREG(info.st_mode))
    {
        error = EINVAL;
        return false;
    }
    // Comes after the checks, so a refused target has nothing beside it removed.
    RemoveStaleTemporariesOf(target);
    // Same folder, so the rename stays on one file system; created exclusively, so nothing already
    // there is ever opened.
    const std::string temporary = TemporaryPathBeside(target);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        error = errno;
        return false;
    }
    // Stops at the first failure. The permission bits are set explicitly because the umask trims
    // the mode given to open, and fsync comes last so that the content is flushed before the
    // rename gives it the target's name.
    bool written = (!replacing || fchmod(fd, info.st_mode & 07777) == 0) &&
                   produce([fd](const void* data, size_t size) { return WriteAll(fd, data, size); }) && fsync(fd) == 0;
    // Saved at once, since close and unlink may change errno; it is used only when written is
    // false.
    int reason = errno;
    // The descriptor is closed in either case, but a close error becomes the reason only if
    // nothing failed earlier.
    if (close(fd) != 0 && written)
    {
        written = false;
        reason = errno;
    }
    if (written && rename(temporary.c_str(), target.c_str()) != 0)
    {
        written = false;
        reason = errno;
    }
    if (!written)
    {
        unlink(temporary.c_str());
        error = reason;
    }
    return written;
}

std::string FileErrorText(int error)
{
    return error == EINVAL ? std::string("it is not a regular file") : std::string(std::strerror(error));
}

bool FileReadRegular(const std::string& path, size_t maxBytes, std::string& bytes, int& error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        error = errno;
        return false;
    }
    struct stat info = {};
    std::string read;
    // Asked of the open descriptor, not the path, so the file checked is the one read even if the
    // name changes hands meanwhile.
    bool ok = fstat(fd, &info) == 0;
    error = ok ? 0 : errno;
    if (ok && !S_ISREG(info.st_mode))
        error = EINVAL;
    else if (ok && static_cast<uint64_t>(info.st_size) > maxBytes)
        error = EFBIG;
    ok = ok && error == 0;
    // Read to the end, not to the size seen: the file may change meanwhile, and the bound holds.
    char block[4096];
    while (ok)
    {
        const ssize_t count = ::read(fd, block, sizeof(block));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            ok = count == 0;
            error = ok ? 0 : errno;
            break;
        }
        // With maxBytes 5000 and a file that has grown to 6000, a first block of 4096 fits, and
        // the next 1904 would make 6000, so the read ends with EFBIG.
        if (read.size() + static_cast<size_t>(count) > maxBytes)
        {
            ok = false;
            error = EFBIG;
            break;
        }
        read.append(block, static_cast<size_t>(count));
    }
    close(fd);
    if (ok)
        bytes = std::move(read);
    return ok;
}

// mkdir makes only the last folder of the path, so its parent must already exist.
bool EnsureDirectory(const char* path) { return DirectoryExists(path) || mkdir(path, 0777) == 0; }

bool DirectoryListOpen(const char* path, DirectoryListing& listing)
{
    // The old pointers are overwritten, not freed: a listing still holding names has to go through
    // DirectoryListClose first.
    listing = DirectoryListing{};
    DIR* dir = opendir(path);
    if (!dir)
        return false;
    int32_t capacity = 0;
    bool ok = true;
    while (dirent* entry = readdir(dir))
    {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (listing.count == capacity)
        {
            // Room for names doubles from 16 to 32 to 64, so long directories need few
            // reallocations.
            int32_t grown = capacity ? capacity * 2 : 16;
            void* names = MemRealloc(listing.names, grown * static_cast<int32_t>(sizeof(char*)));
            if (!names)
            {
                ok = false;
                break;
            }
            listing.names = static_cast<char**>(names);
            capacity = grown;
        }
        int32_t length = static_cast<int32_t>(std::strlen(entry->d_name));
        char* name = static_cast<char*>(MemAlloc(length + 1));
        if (!name)
        {
            ok = false;
            break;
        }
        MemCopy(entry->d_name, name, length);
        // The count rises only once a name is stored, so after a failed allocation
        // DirectoryListClose frees just the names already copied.
        listing.names[listing.count++] = name;
    }
    closedir(dir);
    if (!ok)
        DirectoryListClose(listing);
    return ok;
}

const char* DirectoryListNext(DirectoryListing& listing)
{
    if (listing.next >= listing.count)
        return nullptr;
    // The name still belongs to the listing and is valid until DirectoryListClose.
    return listing.names[listing.next++];
}

void DirectoryListClose(DirectoryListing& listing)
{
    for (int32_t i = 0; i < listing.count; ++i)
        MemFree(listing.names[i]);
    MemFree(listing.names);
    // Leaves no freed pointer behind: the listing is empty again, and DirectoryListNext gives
    // null.
    listing = DirectoryListing{};
}
