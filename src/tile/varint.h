#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads one protocol-buffer varint at cursor and moves it past; false when the end cuts the varint
// off (value then holds the bytes before the end and cursor is at the end). Ten bytes at most are
// read. The vector-tile decoder reads its fields with it, and decoded features their tags.
inline bool TileReadVarint(const uint8_t*& cursor, const uint8_t* end, uint64_t& value)
{
    // One-byte values are nearly all there is.
    if (cursor < end && *cursor < 0x80)
    {
        value = *cursor++;
        return true;
    }
    // Then two-byte ones: the lengths of features and geometries, the counts of long runs.
    if (end - cursor >= 2 && cursor[1] < 0x80)
    {
        value = (cursor[0] & 0x7Fu) | (static_cast<uint64_t>(cursor[1]) << 7);
        cursor += 2;
        return true;
    }
    value = 0;
    for (int shift = 0; shift < 64; shift += 7)
    {
        if (cursor >= end)
            return false;
        uint8_t byte = *cursor++;
        // The tenth byte holds only bit 63; shifting its other bits would run off the top.
        value |= static_cast<uint64_t>(shift == 63 ? (byte & 1) : (byte & 0x7F)) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return true;
}

inline void TileAppendVarint(std::vector<uint8_t>& bytes, uint64_t value)
{
    while (value >= 0x80)
    {
        bytes.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<uint8_t>(value));
}
