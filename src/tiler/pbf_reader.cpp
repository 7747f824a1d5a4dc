#include "tiler/pbf_reader.h"

#include <cstring>

bool PbfReader::Next()
{
    if (cursor >= end)
        return false;
    key = ReadVarint();
    field = static_cast<uint32_t>(key >> 3);
    return true;
}

uint64_t PbfReader::ReadVarint()
{
    uint64_t value = 0;
    for (int shift = 0; shift < 64 && cursor < end; shift += 7)
    {
        uint8_t byte = *cursor++;
        // The tenth byte holds only bit 63; shifting its other bits would run off the top.
        value |= static_cast<uint64_t>(shift == 63 ? (byte & 1) : (byte & 0x7F)) << shift;
        if ((byte & 0x80) == 0)
            break;
    }
    return value;
}

int64_t PbfReader::ReadSVarint()
{
    uint64_t n = ReadVarint();
    return static_cast<int64_t>((n >> 1) ^ (0 - (n & 1)));
}

size_t PbfReader::Take(uint64_t count)
{
    size_t left = Remaining();
    size_t taken = count < left ? static_cast<size_t>(count) : left;
    cursor += taken;
    return taken;
}

std::string PbfReader::ReadString()
{
    uint64_t length = ReadVarint();
    const uint8_t* start = cursor;
    size_t taken = Take(length);
    return std::string(reinterpret_cast<const char*>(start), taken);
}

float PbfReader::ReadFloat()
{
    if (Remaining() < 4)
    {
        cursor = end;
        return 0.0f;
    }
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = cursor[i];
    cursor += 4;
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

PbfReader PbfReader::ReadMessage()
{
    uint64_t length = ReadVarint();
    const uint8_t* start = cursor;
    size_t taken = Take(length);
    return PbfReader(start, taken);
}

void PbfReader::SkipWireType(uint32_t wireType)
{
    switch (wireType)
    {
    case EPbfWireType::Varint:
        ReadVarint();
        break;
    case EPbfWireType::Fixed64:
        Take(8);
        break;
    case EPbfWireType::LengthDelimited:
        Take(ReadVarint());
        break;
    case EPbfWireType::Fixed32:
        Take(4);
        break;
    default:
        // Groups (3, 4) and the unused types carry nothing we could step over.
        break;
    }
}

void PbfReader::SkipBytes(uint64_t count) { Take(count); }
