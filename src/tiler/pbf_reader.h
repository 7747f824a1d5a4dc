#pragma once

#include "tile/varint.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace EPbfWireType
{
enum : uint32_t
{
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    Fixed32 = 5,
};
}

// Reads one varint at cursor and moves it past; false when the end cuts the varint off (value then
// holds the bytes before the end and cursor is at the end). Ten bytes at most are read.
inline bool PbfReadVarint(const uint8_t*& cursor, const uint8_t* end, uint64_t& value)
{
    return TileReadVarint(cursor, end, value);
}

// Takes two varints that together fit the eight bytes at cursor, all of which must be readable,
// from one load and without branching on their lengths, which in geometry change from one value
// to the next at random. False, with nothing read, when the pair is longer.
inline bool PbfTakeVarintPairIn8(const uint8_t*& cursor, uint64_t& first, uint64_t& second)
{
    uint64_t word;
    std::memcpy(&word, cursor, sizeof(word));
    const uint64_t stops = ~word & 0x8080808080808080ull;
    const uint64_t laterStops = stops & (stops - 1);
    if (laterStops == 0)
        return false;
    // The pair's bytes without their top bits, their 7-bit groups packed into one number.
    uint64_t packed = word & (laterStops ^ (laterStops - 1)) & 0x7F7F7F7F7F7F7F7Full;
    packed = (packed & 0x007F007F007F007Full) | ((packed >> 1) & 0x3F803F803F803F80ull);
    packed = (packed & 0x00003FFF00003FFFull) | ((packed >> 2) & 0x0FFFC0000FFFC000ull);
    packed = (packed & 0x000000000FFFFFFFull) | ((packed >> 4) & 0x00FFFFFFF0000000ull);
    const unsigned firstBits = 7 * ((static_cast<unsigned>(__builtin_ctzll(stops)) >> 3) + 1);
    first = packed & ((uint64_t{1} << firstBits) - 1);
    second = packed >> firstBits;
    cursor += (static_cast<unsigned>(__builtin_ctzll(laterStops)) >> 3) + 1;
    return true;
}

// The same where the load may reach up to readable (the end of an enclosing buffer), the varints
// only up to end. False, with nothing read, also when fewer than eight bytes are readable or the
// pair runs past end.
inline bool PbfReadVarintPairIn8(const uint8_t*& cursor, const uint8_t* end, const uint8_t* readable, uint64_t& first,
                                 uint64_t& second)
{
    if (readable - cursor < 8)
        return false;
    const uint8_t* at = cursor;
    if (!PbfTakeVarintPairIn8(at, first, second) || at > end)
        return false;
    cursor = at;
    return true;
}

// A cursor over protocol-buffer bytes it does not own. Every read stops at the end of its range:
// a value cut off there yields what was read (0 for fixed-width values) and leaves the cursor at
// the end, so hostile input can never move it past the range. A length-delimited field (text,
// message or skipped bytes) whose length runs past the end is also marked: Overran() stays true
// for this reader, so a decoder can tell a damaged or cut-off buffer from a short one.
class PbfReader
{
public:
    PbfReader() = default;
    PbfReader(const uint8_t* data, size_t size) : cursor(data), end(data + size) {}

    uint64_t key = 0;
    uint32_t field = 0;

    bool Next()
    {
        if (cursor >= end)
            return false;
        // One-byte keys (fields 1 to 15) are nearly all there is.
        if (*cursor < 0x80)
            key = *cursor++;
        else
            key = ReadVarint();
        field = static_cast<uint32_t>(key >> 3);
        return true;
    }
    bool HasMore() const { return cursor < end; }
    bool Overran() const { return overran; }
    uint32_t WireType() const { return static_cast<uint32_t>(key & 7); }
    size_t Remaining() const { return static_cast<size_t>(end - cursor); }

    uint64_t ReadVarint()
    {
        uint64_t value = 0;
        PbfReadVarint(cursor, end, value);
        return value;
    }
    int64_t ReadSVarint()
    {
        uint64_t n = ReadVarint();
        return static_cast<int64_t>((n >> 1) ^ (0 - (n & 1)));
    }
    int64_t ReadInt64() { return static_cast<int64_t>(ReadVarint()); }
    // A length longer than what is left is cut to what is left.
    std::string ReadString();
    // The same bytes without a copy: a pointer into the range and a length.
    const uint8_t* ReadBytes(size_t& length)
    {
        uint64_t count = ReadVarint();
        const uint8_t* start = cursor;
        length = TakeField(count);
        return start;
    }
    float ReadFloat();
    double ReadDouble();
    // Read as a varint: encoders may write any width, and any non-zero value is true.
    bool ReadBool() { return ReadVarint() != 0; }
    PbfReader ReadMessage()
    {
        size_t length = 0;
        const uint8_t* start = ReadBytes(length);
        return PbfReader(start, length);
    }

    void Skip() { SkipWireType(WireType()); }
    void SkipWireType(uint32_t wireType)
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
    void SkipBytes(uint64_t count);
    void Reset()
    {
        key = 0;
        field = 0;
        cursor = nullptr;
        end = nullptr;
        overran = false;
    }

    const uint8_t* Cursor() const { return cursor; }
    const uint8_t* End() const { return end; }

private:
    // Everything is inline so that a reader held in a decoding loop lives in registers.
    // Takes up to count bytes and returns how many it took.
    size_t Take(uint64_t count)
    {
        size_t left = Remaining();
        size_t taken = count < left ? static_cast<size_t>(count) : left;
        cursor += taken;
        return taken;
    }
    // The same for the bytes of a length-delimited field, marking a length that runs past the end.
    size_t TakeField(uint64_t count)
    {
        size_t taken = Take(count);
        if (taken != count)
            overran = true;
        return taken;
    }

    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    bool overran = false;
};
