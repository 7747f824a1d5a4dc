#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct zip;

struct ZipEntry
{
    std::string name;      // as stored: "/" separators, directories end in "/"
    uint64_t size = 0;     // uncompressed
    uint64_t index = 0;    // position in the central directory
    uint32_t unixMode = 0; // file type and permission bits of an entry made on Unix, else 0
};

// Lists and extracts the members of a zip archive held in memory. The archive bytes are not
// copied: they must stay alive and unchanged until the reader is destroyed. Names are returned
// as stored; whoever writes members to disk must refuse absolute names and ".." components.
class ZipReader
{
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Fails for a null or too short buffer, no valid central directory, or a reader already open.
    [[nodiscard]] bool OpenFromMemory(const void* data, size_t size);
    // The first entry whose name equals the given one byte for byte; false leaves entry unchanged.
    [[nodiscard]] bool FindEntry(const std::string& name, ZipEntry& entry) const;
    // Inflates the entry into a buffer of at least entry.size bytes.
    [[nodiscard]] bool ExtractToMemory(const ZipEntry& entry, void* buffer);

    std::vector<ZipEntry> entries; // central-directory order

private:
    zip* archive = nullptr;
};
