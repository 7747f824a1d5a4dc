#include "tile/tile_feature.h"

#include <algorithm>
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

size_t TileFeatureStore::HeapBytes() const
{
    return VectorBytes(records) + VectorBytes(properties) + VectorBytes(parts) + VectorBytes(points) +
           VectorBytes(gridPoints) + VectorBytes(keys) + VectorBytes(texts) + VectorBytes(numbers) +
           characters.capacity();
}

void TileFeatureStore::ShrinkToFit()
{
    ShrinkVector(records);
    ShrinkVector(properties);
    ShrinkVector(parts);
    ShrinkVector(points);
    ShrinkVector(gridPoints);
    ShrinkVector(keys);
    ShrinkVector(texts);
    ShrinkVector(numbers);
    if (characters.capacity() - characters.size() > characters.size() / 8)
        characters.shrink_to_fit();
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
    result.reserve(count);
    for (TilePartSpan rings : *this)
        result.push_back(rings.ToLines());
    return result;
}

template <typename Value>
TileProperties<Value>::TileProperties(const std::map<std::string, Input>& map)
{
    auto made = std::make_shared<TileFeatureStore>();
    for (const auto& [name, input] : map)
    {
        TileTextRef key;
        if (!made->AddText(name, key))
            break;
        TileProperty property;
        property.key = static_cast<uint32_t>(made->keys.size());
        made->keys.push_back(key);
        if constexpr (std::is_same_v<Value, double>)
        {
            property.key |= TileProperty::kNumber;
            property.value = static_cast<uint32_t>(made->numbers.size());
            made->numbers.push_back(input);
        }
        else
        {
            TileTextRef text;
            if (!made->AddText(input, text))
                break;
            property.value = static_cast<uint32_t>(made->texts.size());
            made->texts.push_back(text);
        }
        made->properties.push_back(property);
    }
    own = made;
    store = made.get();
    first = made->properties.data();
    entries = static_cast<uint32_t>(made->properties.size());
}

template <typename Value>
typename TileProperties<Value>::value_type TileProperties<Value>::Entry(uint32_t index) const
{
    const TileProperty& property = first[index];
    TileText name = store->Text(store->keys[property.KeyIndex()]);
    if constexpr (std::is_same_v<Value, double>)
        return value_type(name, store->numbers[property.value]);
    else
        return value_type(name, store->Text(store->texts[property.value]));
}

template <typename Value>
typename TileProperties<Value>::iterator TileProperties<Value>::find(std::string_view name) const
{
    uint32_t low = 0;
    uint32_t high = entries;
    while (low < high)
    {
        uint32_t mid = low + (high - low) / 2;
        int order = store->Text(store->keys[first[mid].KeyIndex()]).view().compare(name);
        if (order == 0)
            return iterator(this, mid);
        if (order < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return end();
}

template <typename Value>
std::map<std::string, typename TileProperties<Value>::Input> TileProperties<Value>::ToMap() const
{
    std::map<std::string, Input> map;
    for (uint32_t i = 0; i < entries; ++i)
    {
        value_type entry = Entry(i);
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
        {
            uint32_t count = 0;
            for (uint32_t part = firstPart; part < partsEnd; ++part)
                count += (store.parts[part] & ETilePart::StartsPolygon) != 0 ? 1 : 0;
            polygons = TilePolygonSpan(&store, firstPart, partsEnd, count);
            break;
        }
        default:
            break;
        }
    }
    const TileProperty* properties = store.properties.data() + record.firstProperty;
    const TileProperty* propertiesEnd = store.properties.data() + store.PropertyEnd(index);
    const TileProperty* numbers = std::partition_point(
        properties, propertiesEnd, [](const TileProperty& property) { return !property.IsNumber(); });
    stringProperties = TileTextProperties(&store, properties, static_cast<uint32_t>(numbers - properties));
    numericProperties = TileNumberProperties(&store, numbers, static_cast<uint32_t>(propertiesEnd - numbers));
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

template <typename Map, typename AddValue>
bool AddProperties(TileFeatureStore& store, const Map& map, uint32_t kindBit, AddValue addValue)
{
    for (const auto& [name, value] : map)
    {
        TileTextRef key;
        TileProperty property;
        if (store.keys.size() >= TileProperty::kNumber || !store.AddText(name, key) || !addValue(value, property.value))
            return false;
        property.key = static_cast<uint32_t>(store.keys.size()) | kindBit;
        store.keys.push_back(key);
        store.properties.push_back(property);
    }
    return true;
}
} // namespace

bool TileFeatures::push_back(const TileFeature& feature)
{
    TileFeatureStore& target = MutableStore();
    target.ExpandGridPoints();
    const size_t records = target.records.size();
    const size_t properties = target.properties.size();
    const size_t parts = target.parts.size();
    const size_t points = target.points.size();
    const size_t keys = target.keys.size();
    const size_t texts = target.texts.size();
    const size_t numbers = target.numbers.size();
    const size_t characters = target.characters.size();

    TileFeatureRecord record;
    record.type = feature.type;
    record.firstProperty = static_cast<uint32_t>(properties);
    record.firstPart = static_cast<uint32_t>(parts);
    bool added = properties + feature.stringProperties.size() + feature.numericProperties.size() <
                     std::numeric_limits<uint32_t>::max() &&
                 AddProperties(target, feature.stringProperties, 0,
                               [&](const std::string& text, uint32_t& index) {
                                   TileTextRef ref;
                                   index = static_cast<uint32_t>(target.texts.size());
                                   target.texts.push_back(ref);
                                   return target.AddText(text, target.texts.back());
                               }) &&
                 AddProperties(target, feature.numericProperties, TileProperty::kNumber,
                               [&](double number, uint32_t& index) {
                                   index = static_cast<uint32_t>(target.numbers.size());
                                   target.numbers.push_back(number);
                                   return true;
                               }) &&
                 AddGeometry(target, feature);
    if (added)
    {
        target.records.push_back(record);
        return true;
    }
    // Nothing of a feature that does not fit stays behind.
    target.records.resize(records);
    target.properties.resize(properties);
    target.parts.resize(parts);
    target.points.resize(points);
    target.keys.resize(keys);
    target.texts.resize(texts);
    target.numbers.resize(numbers);
    target.characters.resize(characters);
    return false;
}
