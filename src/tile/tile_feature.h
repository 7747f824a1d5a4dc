#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Geometry kinds as vector tiles number them; a feature may carry any other number, in which case
// it has no geometry.
namespace EGeometryType
{
enum : int32_t
{
    None = 0,
    Points = 1,
    Lines = 2,
    Polygons = 3,
};
}

using TilePoint = glm::vec3;
using TileLine = std::vector<TilePoint>;
// The first ring is the outer ring, the rest are its holes.
using TilePolygon = std::vector<TileLine>;

// One map feature in tile-local space (x east, y south, -1 to 1 across the tile, z 0) as a maker
// builds it by hand: the GeoJSON decoder and tests fill one, a TileFeatures list packs it. Reading
// a stored feature gives a TileFeatureView, which converts back to this form on request.
struct TileFeature
{
    int32_t type = EGeometryType::None;
    std::vector<TilePoint> points;
    std::vector<TileLine> lines;
    std::vector<TilePolygon> polygons;
    std::map<std::string, double> numericProperties;
    std::map<std::string, std::string> stringProperties;

    TileFeature() = default;
    // A copy of a stored feature (allocates; readers should keep to the view).
    TileFeature(const class TileFeatureView& view);
};

// A text held by a TileFeatureStore: a key or a text value, as the tile gives it (it may hold NUL
// bytes, and none need follow it).
class TileText
{
public:
    TileText() = default;
    TileText(const char* data, uint32_t size) : first(data), length(size) {}

    const char* data() const { return first; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    const char* begin() const { return first; }
    const char* end() const { return first + length; }
    std::string_view view() const { return std::string_view(first, length); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(first, length); }

    friend bool operator==(const TileText& a, const TileText& b) { return a.view() == b.view(); }
    friend bool operator==(const TileText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(std::string_view a, const TileText& b) { return a == b.view(); }
    friend bool operator!=(const TileText& a, std::string_view b) { return a.view() != b; }
    friend std::ostream& operator<<(std::ostream& out, const TileText& text) { return out << text.view(); }

private:
    const char* first = "";
    uint32_t length = 0;
};

// Where a text lies in a store's character block.
struct TileTextRef
{
    uint32_t offset = 0;
    uint32_t size = 0;
};

// A feature in its store: its properties are the store's from firstProperty up to the next
// feature's, its texts and then its numbers; its geometry parts likewise run from firstPart up to
// the next feature's. In a store of rank bits (TileFeatureStore::rankBits) textRanks holds the
// ranks of its texts' names as bits. Trivial, so that lists of them copy as bytes:
// `TileFeatureRecord record{}` has no geometry and starts at 0.
struct TileFeatureRecord
{
    // Kept in 8 bits (TileRecordType): no type past 3 has a geometry.
    uint32_t type : 8;
    uint32_t texts : 24;
    uint32_t firstProperty;
    uint32_t textRanks;
    uint32_t firstPart;
};

// The most text properties one feature of a store may have.
constexpr uint32_t kTileMaxTexts = (1u << 24) - 1;

// A feature's type as its record keeps it: one of 0 to 254 as it is, any other as 255.
inline uint32_t TileRecordType(int64_t type) { return type >= 0 && type < 255 ? static_cast<uint32_t>(type) : 255u; }

// A decoded layer of at most this many names ranks them in one word of bits: its features keep
// their texts' ranks as bits, so that a text is found by its bit and a count of those below it.
constexpr size_t kTileRankBitNames = 32;

// The bits set in a word, without the processor's instruction, which the base instruction set
// lacks (the compiler's built-in calls a library function then).
inline uint32_t TileCountBits(uint32_t bits)
{
    bits = bits - ((bits >> 1) & 0x55555555u);
    bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
    return (bits * 0x01010101u) >> 24;
}

// One property of a feature: its name and its value index into the store's value table. A
// feature's properties are its text-valued ones and then its numeric ones, each run in the order of
// the names' bytes, one per name: the last tag of a name counts, tags whose indices lie outside
// the tables or whose value is of no use count for nothing. The name is the rank of the key
// (TileFeatureStore::keyRanks) in a decoded layer, the key index in a store made by hand (whose
// features each have keys of their own, in the order of their names); the top bit marks a number.
// Trivial, so that lists of them copy as bytes.
struct TileProperty
{
    static constexpr uint32_t kNumber = 1u << 31;
    uint32_t key;
    uint32_t value;

    uint32_t Name() const { return key & ~kNumber; }
    bool IsNumber() const { return (key & kNumber) != 0; }
};

// The kind of a value of a store's value table: the first byte of its entry.
namespace ETileValue
{
enum : uint8_t
{
    Text = 0,
    Number = 1,
    // A value message with no field that could be used: tags that point at it are skipped.
    Unusable = 2,
};
}

// A geometry part is the end offset of its points in the store (it starts where the part before
// it ends) and two flags: the part starts a polygon, or it is the place-holder of a polygon
// without rings.
namespace ETilePart
{
enum : uint32_t
{
    StartsPolygon = 1u << 31,
    NoRing = 1u << 30,
    EndMask = NoRing - 1,
};
}

// A point of a vector tile's grid whose coordinates fit 16 bits, as nearly every layer's do: half
// the memory of its float form, which it gives on access. Trivial, so that lists of them copy as
// bytes: `TileGridPoint point{}` is (0, 0).
struct TileGridPoint
{
    int16_t x;
    int16_t y;
};
static_assert(std::is_trivial_v<TileFeatureRecord> && std::is_trivial_v<TileProperty> &&
                  std::is_trivial_v<TileGridPoint>,
              "a store's lists copy as bytes");

class TilePointSpan;

// Grid points in float form, as TilePointSpan::FromGrid gives each (computed in double precision,
// then rounded), into out as (x, y): several at a time where the processor has the instructions,
// since a part's points are read in runs and one at a time each would be converted alone.
using TileGridToFloatsFunction = void (*)(const TileGridPoint* grid, size_t count, double twice, float* out);
// The converter for this processor, taking twice the scale; it is chosen on the first call, so
// that a call costs one load and no check.
extern std::atomic<TileGridToFloatsFunction> TileGridToFloatsConverter;

inline void TileGridToFloats(const TileGridPoint* grid, size_t count, double scale, float* out)
{
    TileGridToFloatsConverter.load(std::memory_order_relaxed)(grid, count, scale * 2.0, out);
}

// The converters by kind, for tests: the vector one is null where the processor lacks it.
TileGridToFloatsFunction TileScalarGridToFloats();
TileGridToFloatsFunction TileVectorGridToFloats();

// The decoded features of one layer in a few flat arrays: one point array and its part ends, and
// the features' properties (TileProperty), naming the layer's key and value tables. Stored points
// are (x, y): every decoded z is 0. Built by one thread, then only read (any number of threads).
struct TileFeatureStore
{
    std::vector<TileFeatureRecord> records;
    std::vector<TileProperty> properties;
    std::vector<uint32_t> parts;
    // The points as floats, or, when gridScale is not 0, as grid points: a grid coordinate c is
    // c * gridScale * 2 - 1 in tile-local space (computed in double precision, then rounded).
    std::vector<glm::vec2> points;
    std::vector<TileGridPoint> gridPoints;
    double gridScale = 0.0;
    // The keys' texts lie in characters. A decoded layer lists its keys in the order of their
    // bytes in sortedKeys, so a name is found once, and gives each key its rank in keyRanks: the
    // place in sortedKeys of the first key with its name, so that keys of one name share a rank. A
    // store made by hand leaves both empty and compares names by their texts.
    std::vector<TileTextRef> keys;
    std::vector<uint32_t> sortedKeys;
    std::vector<uint32_t> keyRanks;
    std::string characters;
    // Value i is valueBytes from values[i] up to the next value's start: its kind (ETileValue),
    // then the text's bytes or the number's eight.
    std::vector<uint32_t> values;
    std::string valueBytes;
    // Whether each record's textRanks holds its texts' ranks as bits (a decoded layer of at most
    // kTileRankBitNames names): its texts are then found by their bits.
    bool rankBits = false;

    // Appends the bytes and a NUL; false when the block would pass 4 GiB.
    bool AddText(std::string_view text, TileTextRef& ref);
    // False when the value bytes would pass 4 GiB.
    bool AddTextValue(std::string_view text);
    bool AddNumberValue(double number);
    bool AddUnusableValue();
    TileText Text(TileTextRef ref) const { return TileText(characters.data() + ref.offset, ref.size); }
    TileText Key(uint64_t key) const { return Text(keys[key]); }
    uint8_t ValueKind(uint64_t value) const { return static_cast<uint8_t>(valueBytes[values[value]]); }
    TileText TextValue(uint64_t value) const
    {
        const size_t begin = values[value] + 1;
        const size_t end = value + 1 < values.size() ? values[value + 1] : valueBytes.size();
        return TileText(valueBytes.data() + begin, static_cast<uint32_t>(end - begin));
    }
    double NumberValue(uint64_t value) const
    {
        double number = 0.0;
        std::memcpy(&number, valueBytes.data() + values[value] + 1, sizeof(number));
        return number;
    }
    // Sorts the keys into sortedKeys and ranks them.
    void SortKeys();
    bool Ranked() const { return keyRanks.size() == keys.size() && sortedKeys.size() == keys.size(); }
    bool OnGrid() const { return gridScale != 0.0; }
    size_t PointCount() const { return OnGrid() ? gridPoints.size() : points.size(); }
    TilePointSpan Points(uint32_t begin, uint32_t count) const;
    // Gives grid points their float form, so that points of any kind can be appended.
    void ExpandGridPoints();
    uint32_t PartBegin(uint32_t part) const { return part == 0 ? 0 : parts[part - 1] & ETilePart::EndMask; }
    uint32_t PartEnd(uint32_t part) const { return parts[part] & ETilePart::EndMask; }
    uint32_t PropertiesEnd(size_t feature) const
    {
        return feature + 1 < records.size() ? records[feature + 1].firstProperty
                                            : static_cast<uint32_t>(properties.size());
    }
    uint32_t PartsEnd(size_t feature) const
    {
        return feature + 1 < records.size() ? records[feature + 1].firstPart : static_cast<uint32_t>(parts.size());
    }
    // Heap bytes held, for the memory figures.
    size_t HeapBytes() const;
    void ShrinkToFit();
};

// A forward iterator whose items are made on access from a source and an index, by
// `Make::Item(source, index)`; it holds no more than those two.
template <typename Source, typename Value, typename Index, typename Make>
class TileIndexIterator
{
public:
    struct Arrow
    {
        Value item;
        const Value* operator->() const { return &item; }
    };
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    TileIndexIterator() = default;
    TileIndexIterator(const Source* source, Index index) : source(source), index(index) {}
    Value operator*() const { return Make::Item(*source, index); }
    Arrow operator->() const { return Arrow{**this}; }
    TileIndexIterator& operator++()
    {
        ++index;
        return *this;
    }
    bool operator==(const TileIndexIterator& other) const { return index == other.index; }
    bool operator!=(const TileIndexIterator& other) const { return index != other.index; }

private:
    const Source* source = nullptr;
    Index index = 0;
};

// Points of a point list, a line or a ring; read as tile-local points with z 0, from floats or
// from grid points.
class TilePointSpan
{
public:
    static TilePoint FromGrid(TileGridPoint point, double scale)
    {
        return TilePoint(static_cast<float>(static_cast<double>(point.x) * scale * 2.0 - 1.0),
                         static_cast<float>(static_cast<double>(point.y) * scale * 2.0 - 1.0), 0.0f);
    }

    class iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TilePoint;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TilePoint;

        iterator() = default;
        iterator(const glm::vec2* floats, const TileGridPoint* grid, double scale, difference_type at)
            : floats(floats), grid(grid), scale(scale), at(at)
        {
        }
        TilePoint operator*() const { return (*this)[0]; }
        TilePoint operator[](difference_type i) const
        {
            return grid ? FromGrid(grid[at + i], scale) : TilePoint(floats[at + i].x, floats[at + i].y, 0.0f);
        }
        iterator& operator++()
        {
            ++at;
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++at;
            return before;
        }
        iterator& operator--()
        {
            --at;
            return *this;
        }
        iterator& operator+=(difference_type n)
        {
            at += n;
            return *this;
        }
        iterator operator+(difference_type n) const { return iterator(floats, grid, scale, at + n); }
        iterator operator-(difference_type n) const { return iterator(floats, grid, scale, at - n); }
        difference_type operator-(const iterator& other) const { return at - other.at; }
        bool operator==(const iterator& other) const { return at == other.at; }
        bool operator!=(const iterator& other) const { return at != other.at; }
        bool operator<(const iterator& other) const { return at < other.at; }

    private:
        const glm::vec2* floats = nullptr;
        const TileGridPoint* grid = nullptr;
        double scale = 0.0;
        difference_type at = 0;
    };

    TilePointSpan() = default;
    TilePointSpan(const glm::vec2* first, uint32_t count) : floats(first), count(count) {}
    TilePointSpan(const TileGridPoint* first, double scale, uint32_t count) : grid(first), scale(scale), count(count) {}

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    TilePoint operator[](size_t i) const { return begin()[static_cast<std::ptrdiff_t>(i)]; }
    TilePoint at(size_t i) const { return (*this)[i]; }
    TilePoint front() const { return (*this)[0]; }
    TilePoint back() const { return (*this)[count - 1]; }
    iterator begin() const { return iterator(floats, grid, scale, 0); }
    iterator end() const { return iterator(floats, grid, scale, count); }
    // The points from first on, `number` of them, as (x, y) into out; faster than reading them one
    // at a time.
    void CopyTo(size_t first, size_t number, glm::vec2* out) const
    {
        if (grid)
            TileGridToFloats(grid + first, number, scale, reinterpret_cast<float*>(out));
        else
            std::copy(floats + first, floats + first + number, out);
    }
    TileLine ToLine() const;
    operator TileLine() const { return ToLine(); }

    friend bool operator==(const TilePointSpan& span, const TileLine& line)
    {
        if (span.size() != line.size())
            return false;
        for (size_t i = 0; i < line.size(); ++i)
            if (span[i] != line[i])
                return false;
        return true;
    }

private:
    const glm::vec2* floats = nullptr;
    const TileGridPoint* grid = nullptr;
    double scale = 0.0;
    uint32_t count = 0;
};

inline TilePointSpan TileFeatureStore::Points(uint32_t begin, uint32_t count) const
{
    return OnGrid() ? TilePointSpan(gridPoints.data() + begin, gridScale, count)
                    : TilePointSpan(points.data() + begin, count);
}

// Consecutive parts of a store read as lines or as the rings of one polygon.
class TilePartSpan
{
public:
    // The points of one part of the store.
    struct PartPoints
    {
        static TilePointSpan Item(const TileFeatureStore& store, uint32_t part)
        {
            const uint32_t begin = store.PartBegin(part);
            return store.Points(begin, store.PartEnd(part) - begin);
        }
    };
    using iterator = TileIndexIterator<TileFeatureStore, TilePointSpan, uint32_t, PartPoints>;

    TilePartSpan() = default;
    TilePartSpan(const TileFeatureStore* store, uint32_t first, uint32_t count)
        : store(store), first(first), count(count)
    {
    }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    TilePointSpan operator[](size_t i) const { return *iterator(store, first + static_cast<uint32_t>(i)); }
    TilePointSpan at(size_t i) const { return (*this)[i]; }
    TilePointSpan front() const { return (*this)[0]; }
    TilePointSpan back() const { return (*this)[count - 1]; }
    iterator begin() const { return iterator(store, first); }
    iterator end() const { return iterator(store, first + count); }
    std::vector<TileLine> ToLines() const { return std::vector<TileLine>(begin(), end()); }
    operator std::vector<TileLine>() const { return ToLines(); }

private:
    const TileFeatureStore* store = nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
};

// The polygons of one feature: each a TilePartSpan of rings, outer ring first.
class TilePolygonSpan
{
public:
    class iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TilePartSpan;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TilePartSpan;

        iterator() = default;
        iterator(const TileFeatureStore* store, uint32_t part, uint32_t end) : store(store), part(part), last(end) {}
        // Inline, as the walk over a tile's rings is nearly all calls otherwise.
        TilePartSpan operator*() const
        {
            if (store->parts[part] & ETilePart::NoRing)
                return TilePartSpan(store, part, 0);
            return TilePartSpan(store, part, NextPolygon() - part);
        }
        iterator& operator++()
        {
            part = NextPolygon();
            return *this;
        }
        bool operator==(const iterator& other) const { return part == other.part; }
        bool operator!=(const iterator& other) const { return part != other.part; }

    private:
        uint32_t NextPolygon() const
        {
            uint32_t next = part + 1;
            while (next < last && (store->parts[next] & ETilePart::StartsPolygon) == 0)
                ++next;
            return next;
        }

        const TileFeatureStore* store = nullptr;
        uint32_t part = 0;
        uint32_t last = 0;
    };

    TilePolygonSpan() = default;
    TilePolygonSpan(const TileFeatureStore* store, uint32_t first, uint32_t end) : store(store), first(first), last(end)
    {
    }

    // Counted on each call, from the parts that start a polygon: readers mostly only iterate.
    size_t size() const;
    bool empty() const { return size() == 0; }
    TilePartSpan operator[](size_t i) const;
    TilePartSpan at(size_t i) const { return (*this)[i]; }
    iterator begin() const { return iterator(store, first, last); }
    iterator end() const { return iterator(store, last, last); }
    std::vector<TilePolygon> ToPolygons() const;

private:
    const TileFeatureStore* store = nullptr;
    uint32_t first = 0;
    uint32_t last = 0;
};

// A name looked up once in one layer's key table, so that reading it from each of the layer's
// features compares integers: the name's rank in the layer (TileProperty). A name the table lacks
// is known absent without reading a property. Valid while the store lives; read from a feature of
// another store (or looked up in a store made by hand) it finds the name by its text, which must
// outlive it.
class TileKey
{
public:
    static constexpr uint32_t kAbsent = ~0u;

    TileKey() = default;
    // Looked up in no store: every read finds the name by its text.
    explicit TileKey(std::string_view name) : name(name) {}
    TileKey(const TileFeatureStore& store, std::string_view name);

    std::string_view Name() const { return name; }
    const TileFeatureStore* Store() const { return store; }
    // The rank, or kAbsent; for a key of no store, kAbsent.
    uint32_t Index() const { return index; }

private:
    const TileFeatureStore* store = nullptr;
    std::string_view name;
    uint32_t index = kAbsent;
};

// The entry whose key is `wanted` in a run sorted by key, each key once, or null. Halved down to
// one entry without a branch on the keys: where the key lies, or whether it is there, cannot be
// foretold, and a scan or a search that branches on it mispredicts about once a lookup; the
// halvings depend on the run's length alone.
inline const TileProperty* TileFindEntry(const TileProperty* first, const TileProperty* last, uint32_t wanted)
{
    size_t count = static_cast<size_t>(last - first);
    if (count == 0)
        return nullptr;
    // The entry of the key, if any, lies in [first, first + count).
    while (count > 1)
    {
        const size_t half = count / 2;
        first = first[half].key <= wanted ? first + half : first;
        count -= half;
    }
    return first->key == wanted ? first : nullptr;
}

// The text-valued (Value = TileText) or numeric (Value = double) properties of one feature: its
// entries of that kind (TileProperty), in the order of the names' bytes, one per name. Looked up
// by exact name. A list made from a map or a list of pairs holds its own store; one read from a
// layer points into the layer's and lives as long as it.
template <typename Value>
class TileProperties
{
public:
    using value_type = std::pair<TileText, Value>;
    using Input = std::conditional_t<std::is_same_v<Value, double>, double, std::string>;

    // The items are made on access.
    class iterator
    {
    public:
        struct Arrow
        {
            value_type item;
            const value_type* operator->() const { return &item; }
        };
        using iterator_category = std::forward_iterator_tag;
        using value_type = TileProperties::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        iterator() = default;
        iterator(const TileFeatureStore* store, const TileProperty* at)
            : store(store), sorted(store && store->Ranked() ? store->sortedKeys.data() : nullptr), at(at)
        {
        }
        value_type operator*() const
        {
            // A rank's name is that of its first key; a store made by hand names keys.
            const TileText name = store->Key(sorted ? sorted[at->Name()] : at->Name());
            if constexpr (std::is_same_v<Value, double>)
                return value_type(name, store->NumberValue(at->value));
            else
                return value_type(name, store->TextValue(at->value));
        }
        Arrow operator->() const { return Arrow{**this}; }
        iterator& operator++()
        {
            ++at;
            return *this;
        }
        bool operator==(const iterator& other) const { return at == other.at; }
        bool operator!=(const iterator& other) const { return at != other.at; }

    private:
        const TileFeatureStore* store = nullptr;
        const uint32_t* sorted = nullptr;
        const TileProperty* at = nullptr;
    };

    TileProperties() = default;
    TileProperties(const TileFeatureStore* store, const TileProperty* first, const TileProperty* last)
        : store(store), first(first), last(last)
    {
    }
    // A feature's texts, found by the bits of their ranks in a store of rank bits.
    TileProperties(const TileFeatureStore* store, const TileProperty* first, const TileProperty* last,
                   uint32_t rankBits)
        : store(store), first(first), last(last), rankBits(rankBits)
    {
    }
    TileProperties(std::initializer_list<std::pair<std::string, Input>> entries)
        : TileProperties(std::map<std::string, Input>(entries.begin(), entries.end()))
    {
    }
    explicit TileProperties(const std::map<std::string, Input>& entries);

    // The value under the name, when there is one.
    bool Find(std::string_view name, Value& value) const { return Find(TileKey(name), value); }
    // The same for a name looked up in the layer beforehand: a search by rank, and a name the layer
    // lacks reads nothing.
    bool Find(const TileKey& key, Value& value) const
    {
        // Inline for a key of this very store, as the tiler reads each feature's few entries.
        const TileProperty* found = store && key.Store() == store ? RankEntry(key.Index()) : Entry(key);
        if (!found)
            return false;
        if constexpr (std::is_same_v<Value, double>)
            value = store->NumberValue(found->value);
        else
            value = store->TextValue(found->value);
        return true;
    }
    size_t count(std::string_view name) const { return Entry(TileKey(name)) ? 1 : 0; }
    // The value under the name, or a default value when there is none.
    Value operator[](std::string_view name) const
    {
        Value value{};
        return Find(name, value) ? value : Value();
    }
    iterator find(std::string_view name) const
    {
        const TileProperty* found = Entry(TileKey(name));
        return found ? iterator(store, found) : end();
    }
    const TileFeatureStore* Store() const { return store; }
    // The entry under a rank of this list's store (TileKey::Index), or null.
    const TileProperty* RankEntry(uint32_t rank) const
    {
        if (rank == TileKey::kAbsent)
            return nullptr;
        if (std::is_same_v<Value, TileText> && store != nullptr && store->rankBits)
            return rank < kTileRankBitNames && ((rankBits >> rank) & 1u) != 0
                       ? first + TileCountBits(rankBits & ((1u << rank) - 1u))
                       : nullptr;
        return TileFindEntry(first, last, rank | (std::is_same_v<Value, double> ? TileProperty::kNumber : 0u));
    }
    const TileProperty* Entries() const { return first; }
    size_t size() const { return static_cast<size_t>(last - first); }
    bool empty() const { return first == last; }
    iterator begin() const { return iterator(store, first); }
    iterator end() const { return iterator(store, last); }
    std::map<std::string, Input> ToMap() const;

    friend bool operator==(const TileProperties& properties, const std::map<std::string, Input>& map)
    {
        return properties.ToMap() == map;
    }

private:
    // The entry under the key, or null.
    const TileProperty* Entry(const TileKey& key) const;

    std::shared_ptr<const TileFeatureStore> own;
    const TileFeatureStore* store = nullptr;
    const TileProperty* first = nullptr;
    const TileProperty* last = nullptr;
    // A text list's names' ranks as bits, in a store of rank bits.
    uint32_t rankBits = 0;
};

using TileTextProperties = TileProperties<TileText>;
using TileNumberProperties = TileProperties<double>;

// What a feature holds under one name: its text and its number, each as Find gives it.
struct TileValues
{
    TileText text;
    double number = 0.0;
    bool hasText = false;
    bool hasNumber = false;
};

// Both values, the key looked up in the layer once for both where it was not.
TileValues TileFindValues(const TileKey& key, const TileTextProperties& texts, const TileNumberProperties& numbers);

// One feature of a layer as its readers see it: made on access, cheap, valid while the layer's
// features live. Only the geometry list that matches the type holds anything.
class TileFeatureView
{
public:
    // Inline: a walk over a layer makes one per feature.
    TileFeatureView(const TileFeatureStore& store, size_t index)
        : TileFeatureView(store, index, store.records[index], store.properties.data())
    {
    }

    int32_t type = EGeometryType::None;
    TilePointSpan points;
    TilePartSpan lines;
    TilePolygonSpan polygons;
    TileNumberProperties numericProperties;
    TileTextProperties stringProperties;

private:
    TileFeatureView(const TileFeatureStore& store, size_t index, const TileFeatureRecord& record,
                    const TileProperty* properties)
        : type(record.type)
    {
        const TileProperty* first = properties + record.firstProperty;
        const TileProperty* last = properties + store.PropertiesEnd(index);
        const TileProperty* numbers = first + record.texts;
        stringProperties = TileTextProperties(&store, first, numbers, record.textRanks);
        numericProperties = TileNumberProperties(&store, numbers, last);
        const uint32_t firstPart = record.firstPart;
        const uint32_t partsEnd = store.PartsEnd(index);
        if (partsEnd <= firstPart)
            return;
        switch (type)
        {
        case EGeometryType::Points:
        {
            const uint32_t begin = store.PartBegin(firstPart);
            points = store.Points(begin, store.PartEnd(partsEnd - 1) - begin);
            break;
        }
        case EGeometryType::Lines:
            lines = TilePartSpan(&store, firstPart, partsEnd - firstPart);
            break;
        case EGeometryType::Polygons:
            polygons = TilePolygonSpan(&store, firstPart, partsEnd);
            break;
        default:
            break;
        }
    }
};

// The features of one layer in one TileFeatureStore. Copies share the store (it is only read once
// shared); appending to a shared list first gives it a store of its own.
class TileFeatures
{
public:
    struct Views
    {
        static TileFeatureView Item(const TileFeatureStore& store, size_t index)
        {
            return TileFeatureView(store, index);
        }
    };
    using iterator = TileIndexIterator<TileFeatureStore, TileFeatureView, size_t, Views>;

    TileFeatures();
    TileFeatures(std::initializer_list<TileFeature> features);
    TileFeatures(const std::vector<TileFeature>& features);

    size_t size() const { return store->records.size(); }
    bool empty() const { return store->records.empty(); }
    TileFeatureView operator[](size_t i) const { return TileFeatureView(*store, i); }
    TileFeatureView at(size_t i) const;
    iterator begin() const { return iterator(store.get(), 0); }
    iterator end() const { return iterator(store.get(), size()); }

    // Packs a copy of the feature; false (nothing added) when the store would pass its 4 GiB
    // bounds.
    bool push_back(const TileFeature& feature);
    const TileFeatureStore& Store() const { return *store; }
    // The store to fill, made private first when shared. Callers keep its invariants.
    TileFeatureStore& MutableStore();
    // An empty store to fill in place of the one held: that one emptied, or a new one when it is
    // shared.
    TileFeatureStore& EmptyStore();

private:
    std::shared_ptr<TileFeatureStore> store;
};

struct TileLayer
{
    std::string name;
    TileFeatures features;
};
