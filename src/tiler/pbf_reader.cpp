/*
 * Holds the PbfReader members defined out of line: text is copied out of the range, and
 * fixed-width numbers are rebuilt from their little-endian bytes.
 */
#include "tiler/pbf_reader.h"

#include <cstring>

std::string PbfReader::ReadString()
{
    size_t length = 0;
    const uint8_t* start = ReadBytes(length);
    return std::string(reinterpret_cast<const char*>(start), length);
}

float PbfReader::ReadFloat()
{
    // A cut-off number uses up the range, so a loop on Next() ends.
    if (Remaining() < 4)
    {
        cursor = end;
        return 0.0f;
    }
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = cursor[i];
    cursor += 4;
    // Bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
    uint32_t bits = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                    (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

double PbfReader::ReadDouble()
{
    if (Remaining() < 8)
    {
        cursor = end;
        return 0.0;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(cursor[i]) << (8 * i);
    cursor += 8;
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Goes through Take, not TakeField, so a count past the end leaves Overran() as it was.
void PbfReader::SkipBytes(uint64_t count) { Take(count); }
