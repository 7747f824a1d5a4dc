#include "tiler/pbf_reader.h"

#include <cstring>

uint64_t PbfReader::ReadLongVarint()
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

size_t PbfReader::Take(uint64_t count)
{
    size_t left = Remaining();
    size_t taken = count < left ? static_cast<size_t>(count) : left;
    cursor += taken;
    return taken;
}

size_t PbfReader::TakeField(uint64_t count)
{
    size_t taken = Take(count);
    if (taken != count)
        overran = true;
    return taken;
}

std::string PbfReader::ReadString()
{
    size_t length = 0;
    const uint8_t* start = ReadBytes(length);
    return std::string(reinterpret_cast<const char*>(start), length);
}

const uint8_t* PbfReader::ReadBytes(size_t& length)
{
    uint64_t count = ReadVarint();
    const uint8_t* start = cursor;
    length = TakeField(count);
    return start;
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
    size_t length = 0;
    const uint8_t* start = ReadBytes(length);
    return PbfReader(start, length);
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
        TakeField(ReadVarint());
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
