#include "core/zip_reader.h"

#include <zip.h>

#include <utility>

namespace
{
// Size of the end-of-central-directory record, the smallest possible archive.
constexpr size_t kMinArchiveSize = 22;
} // namespace

ZipReader::~ZipReader()
{
    if (archive)
        zip_discard(archive);
}

bool ZipReader::OpenFromMemory(const void* data, size_t size)
{
    // libzip would open an empty buffer as a new archive; that is no archive here.
    if (archive || !data || size < kMinArchiveSize)
        return false;

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source)
    {
        zip_error_fini(&error);
        return false;
    }
    archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive)
    {
        zip_source_free(source);
        return false;
    }

    entries.clear();
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Raw names: no guessing of the name encoding.
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
            return false;
        ZipEntry entry{stat.name, stat.size, static_cast<uint64_t>(i)};
        // A Unix archiver keeps st_mode in the high half of the external attributes.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX)
            entry.unixMode = attributes >> 16;
        entries.push_back(std::move(entry));
    }
    return true;
}

bool ZipReader::FindEntry(const std::string& name, ZipEntry& entry) const
{
    for (const ZipEntry& candidate : entries)
    {
        if (candidate.name == name)
        {
            entry = candidate;
            return true;
        }
    }
    return false;
}

bool ZipReader::ExtractToMemory(const ZipEntry& entry, void* buffer)
{
    if (!buffer || !archive)
        return false;
    zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
    if (!file)
        return false;

    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t total = 0;
    bool ok = true;
    while (total < entry.size)
    {
        zip_int64_t n = zip_fread(file, out + total, entry.size - total);
        if (n <= 0)
        {
            ok = false;
            break;
        }
        total += static_cast<uint64_t>(n);
    }
    // Reading on to the end checks the CRC and that the member does not outgrow the buffer.
    uint8_t extra;
    if (ok && zip_fread(file, &extra, 1) != 0)
        ok = false;
    zip_fclose(file);
    return ok;
}
