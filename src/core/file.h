#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

enum class EFileMode : int
{
    ReadBinary = 0,
    Read = 1,
    WriteBinary = 2,
    Write = 3,
    WriteUpdateBinary = 4,
    WriteUpdate = 5,
};

// Null when the mode is outside the enumeration, fopen fails or the stream reports an error.
FILE* FileOpen(const char* path, EFileMode mode);
bool FileClose(FILE* file);
// Bytes read, or 0 when the stream's error flag is set afterwards or the count is negative.
int32_t FileRead(FILE* file, void* buffer, int32_t size);
// Writes and flushes; false on a negative count or when the stream reports an error.
bool FileWrite(FILE* file, const void* data, int32_t size);
// The whole size of the stream; its position is unchanged.
bool FileGetSize(FILE* file, int64_t& size);
bool FileRename(const char* oldPath, const char* newPath);
bool FileRemove(const char* path);
bool FileExists(const char* path);
bool FileCopy(const char* sourcePath, const char* destinationPath);
bool DirectoryExists(const char* path);

// Replaces the file at path with the bytes: they go to a new file beside it (TemporaryPathBeside,
// created exclusively, after the stale temporaries of that file are removed), are flushed to disk
// and renamed over it, so it is the old file or the whole new one, never a part. A replaced file
// keeps its permission bits; a new one gets 0666 less the umask. A symlink at path is written
// through (the link stays, the file it names is replaced), or with refuseSymlink refused (ELOOP).
// An existing target that is not a regular file (a FIFO, a device, a socket, a folder) is refused
// (EINVAL) and left as it is. False with the errno value in error; the temporary file is then
// removed.
bool FileReplace(const std::string& path, const std::string& bytes, bool refuseSymlink, int& error);
// Takes bytes for a file, in pieces; false (errno set) when they could not be written.
using FileSink = std::function<bool(const void* data, size_t size)>;
// The same with bytes that produce gives the sink as it makes them, so they are never held
// whole; produce returns false to give up (with errno set, or 0 for a failure of its own).
bool FileReplace(const std::string& path, const std::function<bool(const FileSink&)>& produce, bool refuseSymlink,
                 int& error);
// The reason for a FileReplace or FileReadRegular error, in words for the user: "it is not a
// regular file" for EINVAL (which both give for that alone), else the system's text.
std::string FileErrorText(int error);
// The whole of a regular file of at most maxBytes. It is opened without following a symlink and
// without waiting, so a FIFO or device of that name is refused (EINVAL), never read; a larger file
// gives EFBIG. False with the errno value in error; bytes unchanged then.
bool FileReadRegular(const std::string& path, size_t maxBytes, std::string& bytes, int& error);
bool EnsureDirectory(const char* path);

// The names of a directory's entries other than "." and "..".
struct DirectoryListing
{
    char** names = nullptr;
    int32_t count = 0;
    int32_t next = 0;
};

bool DirectoryListOpen(const char* path, DirectoryListing& listing);
// The next name, or null after the last one.
const char* DirectoryListNext(DirectoryListing& listing);
void DirectoryListClose(DirectoryListing& listing);
