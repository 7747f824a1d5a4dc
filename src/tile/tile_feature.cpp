#include "tile/tile_feature.h"

#include "tile/varint.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
template <typename T>
size_t VectorBytes(const std::vector<T>& values)
{
    return values.capacity() * sizeof(T);
}

template <typename T>
void ShrinkVector(std::vector<T>& values)
{
    // Growth leaves up to half a block unused; a decoded tile is kept for the whole run.
    if (values.capacity() - values.size() > values.size() / 8)
        values.shrink_to_fit();
}
} // namespace

bool TileFeatureStore::AddText(std::string_view text, TileTextRef& ref)
{
    const size_t limit = std::numeric_limits<uint32_t>::max();
    if (text.size() >= limit || characters.size() > limit - text.size() - 1)
        return false;
    ref.offset = static_cast<uint32_t>(characters.size());
    ref.size = static_cast<uint32_t>(text.size());
    characters.append(text.data(), text.size());
    characters.push_back('\0');
    return true;
}

namespace
{
bool AddValue(std::string& bytes, std::vector<uint32_t>& values, uint8_t kind, const void* data, size_t size)
{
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
    return AddValue(valueBytes, values, ETileValue::Number, &number, sizeof(number));
}

bool TileFeatureStore::AddUnusableValue() { return AddValue(valueBytes, values, ETileValue::Unusable, nullptr, 0); }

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
        if (place > 0 && Key(sortedKeys[place]) != Key(sortedKeys[place - 1]).view())
            rank = place;
        keyRanks[sortedKeys[place]] = rank;
    }
}

size_t TileFeatureStore::HeapBytes() const
{
    return VectorBytes(records) + VectorBytes(tags) + VectorBytes(parts) + VectorBytes(points) +
           VectorBytes(gridPoints) + VectorBytes(keys) + VectorBytes(sortedKeys) + VectorBytes(keyRanks) +
           characters.capacity() + VectorBytes(values) + valueBytes.capacity();
}

void TileFeatureStore::ShrinkToFit()
{
    ShrinkVector(records);
    ShrinkVector(tags);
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

void TileFeatureStore::ExpandGridPoints()
{
    if (!OnGrid())
        return;
    points.clear();
    points.reserve(gridPoints.size());
    for (TileGridPoint point : gridPoints)
    {
        const TilePoint expanded = TilePointSpan::FromGrid(point, gridScale);
        points.emplace_back(expanded.x, expanded.y);
    }
    gridPoints = std::vector<TileGridPoint>();
    gridScale = 0.0;
}

TilePointSpan TilePartSpan::PartPoints::Item(const TileFeatureStore& store, uint32_t part)
{
    uint32_t begin = store.PartBegin(part);
    return store.Points(begin, store.PartEnd(part) - begin);
}

uint32_t TilePolygonSpan::iterator::NextPolygon() const
{
    uint32_t next = part + 1;
    while (next < last && (store->parts[next] & ETilePart::StartsPolygon) == 0)
        ++next;
    return next;
}

TilePartSpan TilePolygonSpan::iterator::operator*() const
{
    if (store->parts[part] & ETilePart::NoRing)
        return TilePartSpan(store, part, 0);
    return TilePartSpan(store, part, NextPolygon() - part);
}

size_t TilePolygonSpan::size() const
{
    size_t count = 0;
    for (uint32_t part = first; part < last; ++part)
        count += (store->parts[part] & ETilePart::StartsPolygon) != 0 ? 1 : 0;
    return count;
}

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
    own = made;
    store = made.get();
    first = made->tags.data();
    last = first + made->tags.size();
}

namespace
{
constexpr uint32_t kNoKey = ~0u;

template <typename Value>
constexpr uint8_t KindOf()
{
    return std::is_same_v<Value, double> ? ETileValue::Number : ETileValue::Text;
}

// A tag's varint at cursor, which lies before end.
[[gnu::noinline]] uint64_t ReadLongTagVarint(const uint8_t*& cursor, const uint8_t* end)
{
    uint64_t value = 0;
    TileReadVarint(cursor, end, value);
    return value;
}

// The one-byte ones, nearly all there are, are read here.
inline uint64_t ReadTagVarint(const uint8_t*& cursor, const uint8_t* end)
{
    return *cursor < 0x80 ? *cursor++ : ReadLongTagVarint(cursor, end);
}

// The value index of the last tag whose key is the wanted index (byRank: whose key has the wanted
// rank) and whose value lies in the table and is of the kind; kNoKey when there is none.
template <bool byRank>
uint32_t LastValueOf(const TileFeatureStore& store, const uint8_t* cursor, const uint8_t* end, uint32_t wanted,
                     uint8_t kind)
{
    const uint64_t keyCount = store.keys.size();
    const uint64_t valueCount = store.values.size();
    const uint32_t* ranks = store.keyRanks.data();
    const uint32_t* values = store.values.data();
    const char* valueBytes = store.valueBytes.data();
    uint32_t found = kNoKey;
    while (cursor < end)
    {
        const uint64_t key = ReadTagVarint(cursor, end);
        if (cursor >= end)
            break;
        const uint64_t value = ReadTagVarint(cursor, end);
        // The wanted index lies in the key table; a key whose rank is read must too.
        const bool match = byRank ? key < keyCount && ranks[key] == wanted : key == wanted;
        if (match && value < valueCount && static_cast<uint8_t>(valueBytes[values[value]]) == kind)
            found = static_cast<uint32_t>(value);
    }
    return found;
}

// Calls take(key, value) for each tag pair whose indices lie in the tables and whose value is of
// the kind; an odd count leaves an incomplete last pair, which is dropped.
template <typename Take>
void ForEachTag(const TileFeatureStore& store, const uint8_t* cursor, const uint8_t* end, uint8_t kind, Take take)
{
    const uint64_t keyCount = store.keys.size();
    const uint64_t valueCount = store.values.size();
    while (cursor < end)
    {
        const uint64_t key = ReadTagVarint(cursor, end);
        if (cursor >= end)
            break;
        const uint64_t value = ReadTagVarint(cursor, end);
        if (key < keyCount && value < valueCount && store.ValueKind(value) == kind)
            take(static_cast<uint32_t>(key), static_cast<uint32_t>(value));
    }
}

// An entry of an iterator: a rank or key index above, a value index below.
uint64_t Entry(uint32_t key, uint32_t value) { return static_cast<uint64_t>(key) << 32 | value; }
uint32_t EntryKey(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }

} // namespace

TileKey::TileKey(const TileFeatureStore& layer, std::string_view text) : name(text)
{
    // A store made by hand has no ranks: its names are compared tag by tag.
    if (!layer.Ranked())
        return;
    store = &layer;
    auto less = [&](uint32_t key, std::string_view wanted) { return layer.Key(key).view() < wanted; };
    auto found = std::lower_bound(layer.sortedKeys.begin(), layer.sortedKeys.end(), text, less);
    if (found == layer.sortedKeys.end() || layer.Key(*found).view() != text)
        return;
    byRank = found + 1 != layer.sortedKeys.end() && layer.Key(found[1]).view() == text;
    index = byRank ? static_cast<uint32_t>(found - layer.sortedKeys.begin()) : *found;
}

template <typename Value>
bool TileProperties<Value>::FindTag(const TileKey& key, uint32_t& tagKey, uint32_t& value) const
{
    if (!store)
        return false;
    value = kNoKey;
    if (key.Store() != store)
    {
        // A key of no store or of another is looked up here; a store made by hand compares texts.
        if (store->Ranked())
            return FindTag(TileKey(*store, key.Name()), tagKey, value);
        ForEachTag(*store, first, last, KindOf<Value>(), [&](uint32_t k, uint32_t v) {
            if (store->Key(k).view() == key.Name())
            {
                tagKey = k;
                value = v;
            }
        });
        return value != kNoKey;
    }
    const uint32_t wanted = key.Index();
    if (wanted == TileKey::kAbsent)
        return false;
    value = key.ByRank() ? LastValueOf<true>(*store, first, last, wanted, KindOf<Value>())
                         : LastValueOf<false>(*store, first, last, wanted, KindOf<Value>());
    // Every key of a rank has its name.
    tagKey = key.ByRank() ? store->sortedKeys[wanted] : wanted;
    return value != kNoKey;
}

template <typename Value>
bool TileProperties<Value>::Find(std::string_view name, Value& value) const
{
    return Find(TileKey(name), value);
}

template <typename Value>
typename TileProperties<Value>::iterator TileProperties<Value>::find(std::string_view name) const
{
    uint32_t key = 0;
    uint32_t at = 0;
    if (!FindTag(TileKey(name), key, at))
        return end();
    iterator found;
    found.store = store;
    found.count = 1;
    found.room.few[0] = Entry(key, at);
    return found;
}

template <typename Value>
bool TileProperties<Value>::empty() const
{
    bool any = false;
    if (store)
        ForEachTag(*store, first, last, KindOf<Value>(), [&](uint32_t, uint32_t) { any = true; });
    return !any;
}

template <typename Value>
typename TileProperties<Value>::iterator TileProperties<Value>::Gathered() const
{
    std::vector<uint64_t> tags;
    const bool ranked = store->Ranked();
    ForEachTag(*store, first, last, KindOf<Value>(), [&](uint32_t key, uint32_t value) {
        tags.push_back(Entry(ranked ? store->keyRanks[key] : key, value));
    });
    // Ranks order names as their texts do; a store made by hand compares the texts.
    auto less = [&](uint64_t a, uint64_t b) {
        return ranked ? EntryKey(a) < EntryKey(b) : store->Key(EntryKey(a)).view() < store->Key(EntryKey(b)).view();
    };
    std::stable_sort(tags.begin(), tags.end(), less);
    std::vector<uint64_t> kept;
    for (size_t i = 0; i < tags.size(); ++i)
        if (i + 1 == tags.size() || less(tags[i], tags[i + 1]))
            kept.push_back(tags[i]);
    iterator entries;
    entries.store = store;
    entries.ranked = ranked;
    entries.count = static_cast<uint32_t>(kept.size());
    entries.many = std::make_shared<const std::vector<uint64_t>>(std::move(kept));
    return entries;
}

template <typename Value>
typename TileProperties<Value>::iterator TileProperties<Value>::begin() const
{
    // Every way out returns this one, which then needs no copy.
    iterator entries;
    if (!store)
        return entries;
    if (!store->Ranked())
    {
        entries = Gathered();
        return entries;
    }
    entries.store = store;
    entries.ranked = true;
    const uint32_t* ranks = store->keyRanks.data();
    if (store->keys.size() <= iterator::kMaskedKeys)
    {
        // Each rank's bit and value as they come: a later tag of a rank takes the earlier's place.
        entries.masked = true;
        uint64_t mask = 0;
        uint32_t* slots = entries.room.slots;
        ForEachTag(*store, first, last, KindOf<Value>(), [&](uint32_t key, uint32_t value) {
            const uint32_t rank = ranks[key];
            mask |= uint64_t{1} << rank;
            slots[rank] = value;
        });
        entries.mask = mask;
        return entries;
    }
    // The entries as they come, and their ranks with the order they came in: sorted, the last of
    // each rank is the one that counts.
    uint64_t arrived[iterator::kInlineEntries];
    uint64_t order[iterator::kInlineEntries];
    uint32_t count = 0;
    bool spilled = false;
    ForEachTag(*store, first, last, KindOf<Value>(), [&](uint32_t key, uint32_t value) {
        if (count == iterator::kInlineEntries)
        {
            spilled = true;
            return;
        }
        arrived[count] = Entry(ranks[key], value);
        order[count] = Entry(ranks[key], count);
        ++count;
    });
    if (spilled)
    {
        entries = Gathered();
        return entries;
    }
    std::sort(order, order + count);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (i + 1 == count || EntryKey(order[i + 1]) != EntryKey(order[i]))
            entries.room.few[kept++] = arrived[static_cast<uint32_t>(order[i])];
    count = kept;
    entries.count = count;
    return entries;
}

template <typename Value>
size_t TileProperties<Value>::size() const
{
    const iterator entries = begin();
    return entries.masked ? static_cast<size_t>(__builtin_popcountll(entries.mask)) : entries.count;
}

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

template class TileProperties<TileText>;
template class TileProperties<double>;

TileFeatureView::TileFeatureView(const TileFeatureStore& store, size_t index)
{
    const TileFeatureRecord& record = store.records[index];
    type = record.type;
    const uint32_t firstPart = record.firstPart;
    const uint32_t partsEnd = store.PartsEnd(index);
    if (partsEnd > firstPart)
    {
        switch (type)
        {
        case EGeometryType::Points:
        {
            uint32_t begin = store.PartBegin(firstPart);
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
    const uint8_t* tags = store.tags.data() + record.firstTag;
    const uint8_t* tagsEnd = store.tags.data() + store.TagsEnd(index);
    stringProperties = TileTextProperties(&store, tags, tagsEnd);
    numericProperties = TileNumberProperties(&store, tags, tagsEnd);
}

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
    if (store.use_count() > 1)
        store = std::make_shared<TileFeatureStore>(*store);
    return *store;
}

TileFeatureStore& TileFeatures::EmptyStore()
{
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
bool AddPart(TileFeatureStore& store, const TileLine& points, uint32_t flags)
{
    if (store.points.size() + points.size() > ETilePart::EndMask)
        return false;
    for (const TilePoint& point : points)
        store.points.emplace_back(point.x, point.y);
    store.parts.push_back(static_cast<uint32_t>(store.points.size()) | flags);
    return true;
}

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
            if (polygon.empty() && !AddPart(store, {}, ETilePart::StartsPolygon | ETilePart::NoRing))
                return false;
            for (size_t i = 0; i < polygon.size(); ++i)
                if (!AddPart(store, polygon[i], i == 0 ? static_cast<uint32_t>(ETilePart::StartsPolygon) : 0u))
                    return false;
        }
        return true;
    default:
        return true;
    }
}

// Each property gets a key and a value of its own, its tag pointing at both.
template <typename Map, typename AddValue>
bool AddProperties(TileFeatureStore& store, const Map& map, AddValue addValue)
{
    for (const auto& [name, value] : map)
    {
        TileTextRef key;
        if (store.keys.size() >= std::numeric_limits<uint32_t>::max() ||
            store.values.size() >= std::numeric_limits<uint32_t>::max() || !store.AddText(name, key))
            return false;
        TileAppendVarint(store.tags, store.keys.size());
        TileAppendVarint(store.tags, store.values.size());
        store.keys.push_back(key);
        if (!addValue(value))
            return false;
    }
    return true;
}
} // namespace

bool TileFeatures::push_back(const TileFeature& feature)
{
    TileFeatureStore& target = MutableStore();
    target.ExpandGridPoints();
    const size_t records = target.records.size();
    const size_t tags = target.tags.size();
    const size_t parts = target.parts.size();
    const size_t points = target.points.size();
    const size_t keys = target.keys.size();
    const size_t characters = target.characters.size();
    const size_t values = target.values.size();
    const size_t valueBytes = target.valueBytes.size();

    TileFeatureRecord record;
    record.type = feature.type;
    record.firstTag = static_cast<uint32_t>(tags);
    record.firstPart = static_cast<uint32_t>(parts);
    // A store made by hand has no sorted keys: its names are compared tag by tag.
    target.sortedKeys.clear();
    target.keyRanks.clear();
    bool added = AddProperties(target, feature.stringProperties,
                               [&](const std::string& text) { return target.AddTextValue(text); }) &&
                 AddProperties(target, feature.numericProperties,
                               [&](double number) { return target.AddNumberValue(number); }) &&
                 target.tags.size() < std::numeric_limits<uint32_t>::max() && AddGeometry(target, feature);
    if (added)
    {
        target.records.push_back(record);
        return true;
    }
    // Nothing of a feature that does not fit stays behind.
    target.records.resize(records);
    target.tags.resize(tags);
    target.parts.resize(parts);
    target.points.resize(points);
    target.keys.resize(keys);
    target.characters.resize(characters);
    target.values.resize(values);
    target.valueBytes.resize(valueBytes);
    return false;
}
