#include "core/file.h"

#include "core/memory.h"

#include <cstring>
#include <dirent.h>
#include <limits>
#include <sys/stat.h>

namespace
{
const char* const kModes[] = {"rb", "r", "wb", "w", "wb+", "w+"};
}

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
    void* block = nullptr;
    int64_t size = 0;
    if (FileGetSize(source, size) && size < std::numeric_limits<int32_t>::max())
    {
        int32_t count = static_cast<int32_t>(size);
        block = MemAlloc(count + 1);
        if (block && FileRead(source, block, count) == count)
            ok = FileWrite(destination, block, count);
    }
    MemFree(block);
    FileClose(source);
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

bool EnsureDirectory(const char* path) { return DirectoryExists(path) || mkdir(path, 0777) == 0; }

bool DirectoryListOpen(const char* path, DirectoryListing& listing)
{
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
    return listing.names[listing.next++];
}

void DirectoryListClose(DirectoryListing& listing)
{
    for (int32_t i = 0; i < listing.count; ++i)
        MemFree(listing.names[i]);
    MemFree(listing.names);
    listing = DirectoryListing{};
}
