/*
 * Keeps the features of a tile layer in flat arrays and converts them to and from self-contained
 * TileFeature values. A record marks where its properties and parts begin; views and spans read
 * the arrays in place, while push_back appends to them and rolls back a feature that does not fit.
 * Property lookup uses ranks once SortKeys has built them and compares texts otherwise.
 * TileFeatures objects may share one store, which is cloned before a change. Decoded grid points
 * become floats through a converter picked for the processor on first use.
 */
#include "tile/tile_feature.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Limited to these compilers because the target attribute and the processor test below are their
// extensions.
#define QM_TILE_VECTOR_POINTS 1
#include <immintrin.h>
#endif

namespace
{
// c * scale * 2 - 1: doubling is exact, so c * (2 * scale) rounds as (c * scale) * 2 does.
void GridToFloatsScalar(const TileGridPoint* grid, size_t count, double twice, float* out)
{
    for (size_t i = 0; i < count; ++i)
    {
        // With twice = 1/2048, grid values 0, 2048 and 4096 give -1, 0 and 1. The sum is done in
        // double and narrowed once at the end, the same steps as in the vector form, so both give
        // equal floats.
        out[2 * i] = static_cast<float>(static_cast<double>(grid[i].x) * twice - 1.0);
        out[2 * i + 1] = static_cast<float>(static_cast<double>(grid[i].y) * twice - 1.0);
    }
}

#ifdef QM_TILE_VECTOR_POINTS
// Without fused multiply-add, so that each step rounds as the scalar one does.
#define QM_POINTS_TARGET __attribute__((target("avx2")))

// Reads exactly four points (16 bytes) and writes eight floats; the caller must have that much
// left on both sides.
QM_POINTS_TARGET inline void ConvertFour(const TileGridPoint* grid, float* out, __m256d factor, __m256d one)
{
    // The eight signed coordinates widen with x and y still alternating, which is the output's
    // order, so nothing is shuffled. A register holds just four doubles, hence the low and high
    // halves.
    const __m256i words = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grid)));
    const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(words));
    const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(words, 1));
    _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(low, factor), one)));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(high, factor), one)));
}

QM_POINTS_TARGET void GridToFloatsVector(const TileGridPoint* grid, size_t count, double twice, float* out)
{
    const __m256d factor = _mm256_set1_pd(twice);
    const __m256d one = _mm256_set1_pd(1.0);
    size_t i = 0;
    // Seven points, for example, go as one block of four, then two, then one, so neither array is
    // touched past its end.
    for (; i + 4 <= count; i += 4)
        ConvertFour(grid + i, out + 2 * i, factor, one);
    // The last few by stores of two points and of one, none over another: a reader's load of two
    // points that met two stores would wait for both to reach the cache.
    if ((count & 2) != 0)
    {
        // Loads 8 bytes, just the two points that are left.
        const __m128i words = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(grid + i)));
        _mm_storeu_ps(out + 2 * i,
                      _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(words), factor), one)));
        i += 2;
    }
    if ((count & 1) != 0)
    {
        int32_t point;
        // One point is 4 bytes; memcpy reads no more than that and avoids an access through a
        // pointer of another type.
        std::memcpy(&point, grid + i, sizeof(point));
        const __m128d coordinates = _mm_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_cvtsi32_si128(point)));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * i),
                      _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(coordinates, _mm256_castpd256_pd128(factor)),
                                              _mm256_castpd256_pd128(one))));
    }
}
#endif

// The converter for this processor, chosen on the first call: until then the pointer names this.
void ChooseGridToFloats(const TileGridPoint* grid, size_t count, double twice, float* out)
{
    const TileGridToFloatsFunction vector = TileVectorGridToFloats();
    const TileGridToFloatsFunction convert = vector != nullptr ? vector : GridToFloatsScalar;
    // Relaxed order is enough: threads that race here store the same function, and the pointer
    // announces no other data.
    TileGridToFloatsConverter.store(convert, std::memory_order_relaxed);
    convert(grid, count, twice, out);
}

// Counts capacity rather than size, since the unused room is held as well.
template <typename T>
size_t VectorBytes(const std::vector<T>& values)
{
    return values.capacity() * sizeof(T);
}

// With 800 elements the limit is 100 spare places: a capacity of 900 stays, 901 is shrunk. Small
// slack is thus not worth a reallocation and copy.
template <typename T>
void ShrinkVector(std::vector<T>& values)
{
    // Growth leaves up to half a block unused; a decoded tile is kept for the whole run.
    if (values.capacity() - values.size() > values.size() / 8)
        values.shrink_to_fit();
}
} // namespace

// Initialised with a constant, so a call made while other static objects are being constructed
// already finds a usable pointer.
std::atomic<TileGridToFloatsFunction> TileGridToFloatsConverter{ChooseGridToFloats};

TileGridToFloatsFunction TileScalarGridToFloats() { return GridToFloatsScalar; }

// Null means that this build or this processor has no vector form, and the caller must fall back
// to the scalar one.
TileGridToFloatsFunction TileVectorGridToFloats()
{
#ifdef QM_TILE_VECTOR_POINTS
    // Makes the test below valid even if this runs before the static constructors.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return GridToFloatsVector;
#endif
    return nullptr;
}

bool TileFeatureStore::AddText(std::string_view text, TileTextRef& ref)
{
    const size_t limit = std::numeric_limits<uint32_t>::max();
    // Offsets are 32 bits wide and the closing zero needs a place too. The first test keeps the
    // subtraction in the second from wrapping around.
    if (text.size() >= limit || characters.size() > limit - text.size() - 1)
        return false;
    ref.offset = static_cast<uint32_t>(characters.size());
    ref.size = static_cast<uint32_t>(text.size());
    characters.append(text.data(), text.size());
    // The zero is not counted in ref.size, but it does move the next text's offset.
    characters.push_back('\0');
    return true;
}

namespace
{
// Appends a kind byte followed by the raw data, and records where the kind byte sits. The text
// "road", a number and an unusable value take 5, 9 and 1 bytes, so from an empty store they start
// at 0, 5 and 14. Nothing is changed on failure.
bool AddValue(std::string& bytes, std::vector<uint32_t>& values, uint8_t kind, const void* data, size_t size)
{
    // Written as a subtraction so that it cannot overflow; "greater or equal" leaves room for the
    // kind byte.
    if (size >= std::numeric_limits<uint32_t>::max() - bytes.size())
        return false;
    values.push_back(static_cast<uint32_t>(bytes.size()));
    bytes.push_back(static_cast<char>(kind));
    bytes.append(static_cast<const char*>(data), size);
    return true;
}
} // namespace

bool TileFeatureStore::AddTextValue(std::string_view text)
{
    return AddValue(valueBytes, values, ETileValue::Text, text.data(), text.size());
}

bool TileFeatureStore::AddNumberValue(double number)
{
    // The number's own bytes are stored at whatever offset comes next, so it may be unaligned and
    // has to be copied out rather than read through a double pointer.
    return AddValue(valueBytes, values, ETileValue::Number, &number, sizeof(number));
}

// Stores a kind byte without data, so the value still takes an index of its own.
bool TileFeatureStore::AddUnusableValue() { return AddValue(valueBytes, values, ETileValue::Unusable, nullptr, 0); }

// Builds two tables: sortedKeys gives the key at each place of the name order, and keyRanks gives
// the rank of each key. Keys "name", "kind", "name" give sortedKeys 1, 0, 2 and keyRanks 1, 0, 1.
// It must run again after keys change.
void TileFeatureStore::SortKeys()
{
    sortedKeys.resize(keys.size());
    for (uint32_t key = 0; key < keys.size(); ++key)
        sortedKeys[key] = key;
    // Equal keys in their order in the table, as a stable sort leaves them; std::sort allocates no
    // buffer, so a worker decoding one layer after another frees nothing here.
    std::sort(sortedKeys.begin(), sortedKeys.end(), [&](uint32_t a, uint32_t b) {
        const int order = Key(a).view().compare(Key(b).view());
        return order < 0 || (order == 0 && a < b);
    });
    keyRanks.resize(keys.size());
    uint32_t rank = 0;
    for (uint32_t place = 0; place < sortedKeys.size(); ++place)
    {
        // A rank is the place of the first equal name, not a running count. That makes
        // sortedKeys[rank] a key with that name, and lets a binary search for the first match
        // yield the rank directly.
        if (place > 0 && Key(sortedKeys[place]) != Key(sortedKeys[place - 1]).view())
            rank = place;
        keyRanks[sortedKeys[place]] = rank;
    }
}

size_t TileFeatureStore::HeapBytes() const
{
    return VectorBytes(records) + VectorBytes(properties) + VectorBytes(parts) + VectorBytes(points) +
           VectorBytes(gridPoints) + VectorBytes(keys) + VectorBytes(sortedKeys) + VectorBytes(keyRanks) +
           characters.capacity() + VectorBytes(values) + valueBytes.capacity();
}

// May move the arrays, so pointers and spans into them must not be kept across this call.
void TileFeatureStore::ShrinkToFit()
{
    ShrinkVector(records);
    ShrinkVector(properties);
    ShrinkVector(parts);
    ShrinkVector(points);
    ShrinkVector(gridPoints);
    ShrinkVector(keys);
    ShrinkVector(sortedKeys);
    ShrinkVector(keyRanks);
    ShrinkVector(values);
    if (characters.capacity() - characters.size() > characters.size() / 8)
        characters.shrink_to_fit();
    if (valueBytes.capacity() - valueBytes.size() > valueBytes.size() / 8)
        valueBytes.shrink_to_fit();
}

// Replaces the grid points by the same number of float points in the same order, so the ends
// stored in parts stay right. Does nothing if the store is not on the grid.
void TileFeatureStore::ExpandGridPoints()
{
    if (!OnGrid())
        return;
    points.resize(gridPoints.size());
    // Writes the vec2 array as plain floats, x and y alternating.
    TileGridToFloats(gridPoints.data(), gridPoints.size(), gridScale, reinterpret_cast<float*>(points.data()));
    // Assigning a new vector gives the memory back; clear() would keep it.
    gridPoints = std::vector<TileGridPoint>();
    gridScale = 0.0;
}

TileLine TilePointSpan::ToLine() const
{
    TileLine line(count);
    // Points pass through a fixed block on the stack, so the line is the only allocation: 150
    // points go as 64, 64 and 22.
    glm::vec2 block[64];
    for (size_t at = 0; at < count; at += std::size(block))
    {
        const size_t taken = std::min(std::size(block), count - at);
        CopyTo(at, taken, block);
        for (size_t i = 0; i < taken; ++i)
            line[at + i] = TilePoint(block[i].x, block[i].y, 0.0f);
    }
    return line;
}

// Walks the parts and counts those that open a polygon, so the cost grows with the number of
// rings; avoid calling it in a loop condition.
size_t TilePolygonSpan::size() const
{
    size_t count = 0;
    for (uint32_t part = first; part < last; ++part)
        count += (store->parts[part] & ETilePart::StartsPolygon) != 0 ? 1 : 0;
    return count;
}

// Steps from the beginning, as polygons differ in their number of rings. The index must be below
// size(); to visit them in order, use the iterators.
TilePartSpan TilePolygonSpan::operator[](size_t i) const
{
    iterator it = begin();
    for (size_t k = 0; k < i; ++k)
        ++it;
    return *it;
}

std::vector<TilePolygon> TilePolygonSpan::ToPolygons() const
{
    std::vector<TilePolygon> result;
    result.reserve(size());
    for (TilePartSpan rings : *this)
        result.push_back(rings.ToLines());
    return result;
}

// Packs the map into a store of one feature, so hand-made properties are read by the same code as
// decoded ones. Only one kind of map is filled, which is why the range may span the store's whole
// property array.
template <typename Value>
TileProperties<Value>::TileProperties(const std::map<std::string, Input>& map)
{
    TileFeature feature;
    if constexpr (std::is_same_v<Value, double>)
        feature.numericProperties = map;
    else
        feature.stringProperties = map;
    TileFeatures features;
    features.push_back(feature);
    auto made = std::make_shared<TileFeatureStore>(features.Store());
    // Shares ownership of the new store, so that the raw pointers set below stay valid.
    own = made;
    store = made.get();
    first = made->properties.data();
    last = first + made->properties.size();
}

TileKey::TileKey(const TileFeatureStore& layer, std::string_view text) : name(text)
{
    // A store made by hand has no ranks: its names are compared by their texts.
    if (!layer.Ranked())
        return;
    store = &layer;
    auto less = [&](uint32_t key, std::string_view wanted) { return layer.Key(key).view() < wanted; };
    auto found = std::lower_bound(layer.sortedKeys.begin(), layer.sortedKeys.end(), text, less);
    // The search lands on the first of equal names, which is the rank SortKeys gave them. A
    // missing name leaves index at its initial value.
    if (found != layer.sortedKeys.end() && layer.Key(*found).view() == text)
        index = static_cast<uint32_t>(found - layer.sortedKeys.begin());
}

// Looks up by rank if the key was made for this store, and by text if the store is unranked.
// Otherwise it makes a key for this store and calls itself; that key passes the store test, so it
// recurses only once.
template <typename Value>
const TileProperty* TileProperties<Value>::Entry(const TileKey& key) const
{
    if (!store || first == last)
        return nullptr;
    // A rank has meaning only within the store whose names were sorted, so the stores must be the
    // same object.
    if (key.Store() == store)
        return RankEntry(key.Index());
    // A key of no store or of another is looked up here; a store made by hand compares texts.
    if (store->Ranked())
        return Entry(TileKey(*store, key.Name()));
    for (const TileProperty* property = first; property != last; ++property)
        if (store->Key(property->Name()).view() == key.Name())
            return property;
    return nullptr;
}

TileValues TileFindValues(const TileKey& key, const TileTextProperties& texts, const TileNumberProperties& numbers)
{
    TileValues found;
    const TileFeatureStore* store = texts.Store();
    // Resolves the name once for both lookups; otherwise texts and numbers would each search the
    // sorted names. The new key has a store, so this branch is not taken again.
    if (key.Store() == nullptr && store && store->Ranked())
        return TileFindValues(TileKey(*store, key.Name()), texts, numbers);
    found.hasText = texts.Find(key, found.text);
    found.hasNumber = numbers.Find(key, found.number);
    return found;
}

// Copies names and values, so the map may outlive the store. Of equal names emplace keeps the
// first, as the text lookup in Entry does.
template <typename Value>
std::map<std::string, typename TileProperties<Value>::Input> TileProperties<Value>::ToMap() const
{
    std::map<std::string, Input> map;
    for (const value_type& entry : *this)
    {
        if constexpr (std::is_same_v<Value, double>)
            map.emplace(entry.first.str(), entry.second);
        else
            map.emplace(entry.first.str(), entry.second.str());
    }
    return map;
}

// The member templates are defined in this source file, so other files can link only against the
// value types instantiated here.
template class TileProperties<TileText>;
template class TileProperties<double>;

// A deep copy that no longer depends on the view's store. Points, lines and polygons are all
// copied whatever the type is, and the first of equally named properties wins.
TileFeature::TileFeature(const TileFeatureView& view) : type(view.type), points(view.points.ToLine())
{
    for (TilePointSpan line : view.lines)
        lines.push_back(line.ToLine());
    polygons = view.polygons.ToPolygons();
    for (const auto& [name, number] : view.numericProperties)
        numericProperties.emplace(name.str(), number);
    for (const auto& [name, text] : view.stringProperties)
        stringProperties.emplace(name.str(), text.str());
}

// The other constructors delegate to this one, so push_back finds a store to write to.
TileFeatures::TileFeatures() : store(std::make_shared<TileFeatureStore>()) {}

TileFeatures::TileFeatures(std::initializer_list<TileFeature> features) : TileFeatures()
{
    for (const TileFeature& feature : features)
        push_back(feature);
}

TileFeatures::TileFeatures(const std::vector<TileFeature>& features) : TileFeatures()
{
    for (const TileFeature& feature : features)
        push_back(feature);
}

TileFeatureView TileFeatures::at(size_t i) const
{
    if (i >= size())
        throw std::out_of_range("TileFeatures::at");
    return (*this)[i];
}

TileFeatureStore& TileFeatures::MutableStore()
{
    // A shared store is cloned before it is written, so its other holders keep their contents.
    // References obtained earlier may then belong to the old store.
    if (store.use_count() > 1)
        store = std::make_shared<TileFeatureStore>(*store);
    return *store;
}

TileFeatureStore& TileFeatures::EmptyStore()
{
    // A shared store is left to its other holders and replaced by a new one, without copying
    // contents that would be dropped anyway.
    if (store.use_count() > 1)
    {
        store = std::make_shared<TileFeatureStore>();
        return *store;
    }
    // Swapped out whole: an assigned empty text would keep the old one's room.
    TileFeatureStore old;
    std::swap(*store, old);
    return *store;
}

namespace
{
// Appends the points, dropping z, and stores where they end. A part begins where the one before it
// ended: lines of 3 and 2 points in an empty store give ends 3 and 5.
bool AddPart(TileFeatureStore& store, const TileLine& points, uint32_t flags)
{
    // The end shares its word with the flags, so a larger count would run into their bits.
    if (store.points.size() + points.size() > ETilePart::EndMask)
        return false;
    for (const TilePoint& point : points)
        store.points.emplace_back(point.x, point.y);
    store.parts.push_back(static_cast<uint32_t>(store.points.size()) | flags);
    return true;
}

// Stores just the geometry that the feature's type names. On failure, parts already added stay
// until push_back cuts them off.
bool AddGeometry(TileFeatureStore& store, const TileFeature& feature)
{
    switch (feature.type)
    {
    case EGeometryType::Points:
        return feature.points.empty() || AddPart(store, feature.points, 0);
    case EGeometryType::Lines:
        for (const TileLine& line : feature.lines)
            if (!AddPart(store, line, 0))
                return false;
        return true;
    case EGeometryType::Polygons:
        for (const TilePolygon& polygon : feature.polygons)
        {
            // A polygon without rings still gets a part, flagged NoRing, so that counting
            // StartsPolygon flags gives the right number of polygons.
            if (polygon.empty() && !AddPart(store, {}, ETilePart::StartsPolygon | ETilePart::NoRing))
                return false;
            // Only the first ring opens a polygon; the rings after it belong to the same one.
            for (size_t i = 0; i < polygon.size(); ++i)
                if (!AddPart(store, polygon[i], i == 0 ? static_cast<uint32_t>(ETilePart::StartsPolygon) : 0u))
                    return false;
        }
        return true;
    // Another type stores no geometry, and the feature is still accepted with its properties.
    default:
        return true;
    }
}

// Each property gets a key and a value of its own, its entry naming both; a map's order is the
// names'.
template <typename Map, typename AddValue>
bool AddProperties(TileFeatureStore& store, const Map& map, uint32_t kind, AddValue addValue)
{
    for (const auto& [name, value] : map)
    {
        TileTextRef key;
        // A key index shares its word with the kNumber bit and must stay below it. AddText comes
        // last because it changes the store, while the tests before it do not.
        if (store.keys.size() >= TileProperty::kNumber || store.values.size() >= std::numeric_limits<uint32_t>::max() ||
            store.properties.size() >= std::numeric_limits<uint32_t>::max() || !store.AddText(name, key))
            return false;
        // The entry is written before its key and value, so the current sizes are the indices
        // those two are about to get.
        store.properties.push_back(
            {static_cast<uint32_t>(store.keys.size()) | kind, static_cast<uint32_t>(store.values.size())});
        store.keys.push_back(key);
        if (!addValue(value))
            return false;
    }
    return true;
}
} // namespace

// Returns false, with the earlier features intact, if the feature does not fit. The steps before
// the counts are taken change only how the stored data is represented, so they are not undone.
bool TileFeatures::push_back(const TileFeature& feature)
{
    TileFeatureStore& target = MutableStore();
    // New points are appended as floats, so points still on the grid have to be converted first.
    target.ExpandGridPoints();
    // A decoded layer names its properties by rank: by key from here on, as a store made by hand
    // does (the first key of a rank has its name).
    if (target.Ranked())
        for (TileProperty& property : target.properties)
            property.key = target.sortedKeys[property.Name()] | (property.key & TileProperty::kNumber);
    // Its features' texts are found by name from here on.
    target.rankBits = false;
    // These counts are the state to return to on failure. They must be taken after
    // ExpandGridPoints, which fills points; an earlier count would make the rollback cut off the
    // old features' points.
    const size_t records = target.records.size();
    const size_t properties = target.properties.size();
    const size_t parts = target.parts.size();
    const size_t points = target.points.size();
    const size_t keys = target.keys.size();
    const size_t characters = target.characters.size();
    const size_t values = target.values.size();
    const size_t valueBytes = target.valueBytes.size();

    TileFeatureRecord record{};
    record.type = TileRecordType(feature.type);
    record.firstProperty = static_cast<uint32_t>(properties);
    record.firstPart = static_cast<uint32_t>(parts);
    // A store made by hand has no sorted keys: its names are compared by their texts.
    target.sortedKeys.clear();
    // The tables may go only now, as the loop above still uses sortedKeys to turn ranks back into
    // keys.
    target.keyRanks.clear();
    // Texts go before numbers, so a feature's properties form two runs, and record.texts tells
    // where the second begins.
    bool added = AddProperties(target, feature.stringProperties, 0u,
                               [&](const std::string& text) { return target.AddTextValue(text); });
    const size_t texts = target.properties.size() - properties;
    record.texts = static_cast<uint32_t>(texts);
    // The chain stops at the first failure; a text count above the limit is refused before numbers
    // and geometry are written.
    added = added && texts <= kTileMaxTexts &&
            AddProperties(target, feature.numericProperties, TileProperty::kNumber,
                          [&](double number) { return target.AddNumberValue(number); }) &&
            AddGeometry(target, feature);
    if (added)
    {
        // The record goes in last, so records never refers to a half-written feature.
        target.records.push_back(record);
        return true;
    }
    // Nothing of a feature that does not fit stays behind.
    target.records.resize(records);
    target.properties.resize(properties);
    target.parts.resize(parts);
    target.points.resize(points);
    target.keys.resize(keys);
    target.characters.resize(characters);
    target.values.resize(values);
    target.valueBytes.resize(valueBytes);
    return false;
}
