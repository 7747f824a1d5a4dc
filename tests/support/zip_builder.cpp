/*
 * Builds a zip archive in memory, every number written low byte first whatever the host's byte
 * order. Add does the work on the content, checksum and optional compression, and keeps the result
 * as a member. Finish then walks the members once, writing headers and data to one string and the
 * matching directory entries to another, and joins the two at the end. It changes no member, so it
 * may be called again after further Adds.
 */
#include "support/zip_builder.h"

#include <zlib.h>

namespace
{
// Only the low 16 bits are written, so a longer value, such as a name length over 65535, is cut
// without notice.
void Put16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::string RawDeflate(const std::string& data)
{
    z_stream stream{};
    // Negative window bits: no zlib wrapper, as zip members hold it.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the most this stream can produce, so the single deflate call with Z_FINISH
    // has room to end the stream. It depends on the settings made by deflateInit2 and must come
    // after it.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
} // namespace

void ZipBuilder::Add(const std::string& name, const std::string& data, bool deflate, uint32_t unixMode)
{
    Member member;
    member.name = name;
    // The checksum and the size cover the content before compression, for both methods.
    member.crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    member.method = deflate ? 8 : 0;
    member.size = static_cast<uint32_t>(data.size());
    member.unixMode = unixMode;
    member.data = deflate ? RawDeflate(data) : data;
    members.push_back(member);
}

std::string ZipBuilder::Finish() const
{
    std::string out;
    std::string directory;
    for (const Member& member : members)
    {
        // Taken before the header is written: the directory entry must point at the member's
        // header, not at its data.
        uint32_t offset = static_cast<uint32_t>(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, member.method);
        Put16(out, 0);      // time
        Put16(out, 0x0021); // 1980-01-01
        Put32(out, member.crc);
        Put32(out, static_cast<uint32_t>(member.data.size()));
        Put32(out, member.size);
        Put16(out, static_cast<uint32_t>(member.name.size()));
        Put16(out, 0);
        out += member.name;
        out += member.data;

        Put32(directory, 0x02014b50);
        Put16(directory, member.unixMode != 0 ? (3u << 8) | 20u : 20u); // made by: Unix or MS-DOS
        Put16(directory, 20);
        Put16(directory, 0);
        Put16(directory, member.method);
        Put16(directory, 0);
        Put16(directory, 0x0021);
        Put32(directory, member.crc);
        Put32(directory, static_cast<uint32_t>(member.data.size()));
        Put32(directory, member.size);
        Put16(directory, static_cast<uint32_t>(member.name.size()));
        Put16(directory, 0);                     // extra
        Put16(directory, 0);                     // comment
        Put16(directory, 0);                     // disk
        Put16(directory, 0);                     // internal attributes
        // The mode fills the upper half: a link's 0xA1FF becomes 0xA1FF0000.
        Put32(directory, member.unixMode << 16); // external attributes
        Put32(directory, offset);
        directory += member.name;
    }
    // Read before the directory is appended, while the length of out is still where the directory
    // will begin.
    uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(members.size()));
    Put16(out, static_cast<uint32_t>(members.size()));
    Put32(out, static_cast<uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}
