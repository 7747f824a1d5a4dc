/*
 * Turns parsed GeoJSON into tile features. Each element of the features array gives one feature:
 * its properties are copied, then its geometry type decides how the coordinates nest, down to
 * single positions that are projected to Mercator metres and moved into tile-local units. Unusable
 * positions are skipped without a message, so a feature can end up with fewer points or none.
 * Points outside the tile are dropped, while line and ring positions are kept wherever they lie. A
 * separate check parses raw text just to see whether its top-level type is an accepted one.
 */
#include "tiler/geojson.h"

#include "core/log.h"
#include "tile/mercator.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Null stands for a missing member and for a value that is no object, so callers can look up in
// whatever the JSON holds without testing it first.
const JsonValue* FindMember(const JsonValue& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    auto member = object.FindMember(name);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

const JsonValue* FindArray(const JsonValue& object, const char* name)
{
    const JsonValue* value = FindMember(object, name);
    return value && value->IsArray() ? value : nullptr;
}

// The value must already be known to be a string. Comparing lengths first keeps memcmp inside both
// strings and stops "Point" from matching a longer name that starts with it.
bool TypeIs(const JsonValue& type, const char* name)
{
    return type.GetStringLength() == std::strlen(name) &&
           std::memcmp(type.GetString(), name, type.GetStringLength()) == 0;
}

// A point belongs to a tile or not, but a line may cross the tile with its vertices outside, and
// dropping those would change its course.
enum class EPositionTest
{
    None,
    InsideTile,
};

// Writes point only on success. Elements after the first two are ignored, and the result's z is 0.
bool ReadPosition(const JsonValue& position, TilePoint& point, const TileDesc& tile, const TilePoint* previous,
                  EPositionTest test)
{
    if (!position.IsArray() || position.Size() < 2 || !position[0].IsNumber() || !position[1].IsNumber())
        return false;
    double longitude = position[0].GetDouble();
    double latitude = position[1].GetDouble();
    // The poles project to infinity (or, through rounding, to a huge finite northing).
    if (!std::isfinite(longitude) || !(std::abs(latitude) < 90.0))
        return false;

    // A finite but huge longitude can still become infinite in single precision, hence the second
    // test after narrowing.
    auto [mx, my] = MercatorLonLatToMeters(longitude, latitude);
    float fx = static_cast<float>(mx);
    float fy = static_cast<float>(my);
    if (!std::isfinite(fx) || !std::isfinite(fy))
        return false;

    if (test == EPositionTest::InsideTile)
    {
        const MercatorBounds& bounds = tile.bounds;
        double x = fx;
        // Northing grows to the north and the bounds are compared in southward values, so the sign
        // is turned first. A point exactly on an edge counts as inside.
        double southY = -static_cast<double>(fy);
        if (x < bounds.minX || x > bounds.maxX || southY < bounds.minY || southY > bounds.maxY)
            return false;
    }

    // The centre is subtracted in double precision, before narrowing, to keep small offsets exact.
    // With scale 0.01, a point 50 m east and 50 m north of the centre becomes (0.5, -0.5): y grows
    // southward here too.
    TilePoint converted(static_cast<float>((static_cast<double>(fx) - tile.center[0]) * tile.scale),
                        static_cast<float>(-(static_cast<double>(fy) - tile.center[1]) * tile.scale), 0.0f);
    if (!std::isfinite(converted.x) || !std::isfinite(converted.y))
        return false;

    // Leaves out a position that repeats the one before it, which would make a segment without
    // direction. The distance is in tile-local units, after scaling. A ring's closing position is
    // compared with its predecessor and not with the ring's start, so it survives.
    if (previous)
    {
        float dx = converted.x - previous->x;
        float dy = converted.y - previous->y;
        float dz = converted.z - previous->z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < std::numeric_limits<float>::epsilon())
            return false;
    }
    point = converted;
    return true;
}

void ReadPointInto(const JsonValue& position, TileFeature& feature, const TileDesc& tile)
{
    TilePoint point;
    if (GeoJsonReadPoint(position, point, tile, nullptr))
        feature.points.push_back(point);
}
} // namespace

bool GeoJsonReadPoint(const JsonValue& position, TilePoint& point, const TileDesc& tile, const TilePoint* previous)
{
    return ReadPosition(position, point, tile, previous, EPositionTest::InsideTile);
}

bool GeoJsonReadPosition(const JsonValue& position, TilePoint& point, const TileDesc& tile, const TilePoint* previous)
{
    return ReadPosition(position, point, tile, previous, EPositionTest::None);
}

// Appends to what line already holds, comparing with the last point kept. When a position is
// skipped, its neighbours are joined directly.
void GeoJsonReadLine(const JsonValue& positions, TileLine& line, const TileDesc& tile)
{
    if (!positions.IsArray())
        return;
    for (const JsonValue& position : positions.GetArray())
    {
        TilePoint point;
        if (GeoJsonReadPosition(position, point, tile, line.empty() ? nullptr : &line.back()))
            line.push_back(point);
    }
}

void GeoJsonReadPolygon(const JsonValue& rings, TilePolygon& polygon, const TileDesc& tile)
{
    if (!rings.IsArray())
        return;
    for (const JsonValue& ring : rings.GetArray())
    {
        // A ring is added even when nothing in it can be read, so rings keep their places in the
        // polygon; it may be empty or too short to enclose an area.
        polygon.emplace_back();
        GeoJsonReadLine(ring, polygon.back(), tile);
    }
}

void GeoJsonReadFeature(const JsonValue& object, TileFeature& feature, const TileDesc& tile)
{
    // Properties come before the geometry, whose early return would otherwise lose them. Booleans,
    // nulls, arrays, objects and non-finite numbers are left out.
    if (const JsonValue* properties = FindMember(object, "properties"); properties && properties->IsObject())
    {
        for (const auto& member : properties->GetObject())
        {
            std::string name(member.name.GetString(), member.name.GetStringLength());
            if (member.value.IsNumber())
            {
                double number = member.value.GetDouble();
                if (std::isfinite(number))
                    feature.numericProperties[name] = number;
            }
            else if (member.value.IsString())
                feature.stringProperties[name] = std::string(member.value.GetString(), member.value.GetStringLength());
        }
    }

    const JsonValue* geometry = FindMember(object, "geometry");
    const JsonValue* type = geometry ? FindMember(*geometry, "type") : nullptr;
    if (!type || !type->IsString())
        return;
    const JsonValue* coordinates = FindArray(*geometry, "coordinates");

    // The type is set even when the coordinates are missing. A LineString or Polygon then still
    // has one empty line or polygon, while the Multi forms have none.
    if (TypeIs(*type, "Point"))
    {
        feature.type = EGeometryType::Points;
        if (coordinates)
            ReadPointInto(*coordinates, feature, tile);
    }
    else if (TypeIs(*type, "MultiPoint"))
    {
        feature.type = EGeometryType::Points;
        if (coordinates)
            for (const JsonValue& position : coordinates->GetArray())
                ReadPointInto(position, feature, tile);
    }
    else if (TypeIs(*type, "LineString"))
    {
        feature.type = EGeometryType::Lines;
        feature.lines.emplace_back();
        if (coordinates)
            GeoJsonReadLine(*coordinates, feature.lines.back(), tile);
    }
    else if (TypeIs(*type, "MultiLineString"))
    {
        feature.type = EGeometryType::Lines;
        if (coordinates)
            for (const JsonValue& positions : coordinates->GetArray())
            {
                feature.lines.emplace_back();
                GeoJsonReadLine(positions, feature.lines.back(), tile);
            }
    }
    else if (TypeIs(*type, "Polygon"))
    {
        feature.type = EGeometryType::Polygons;
        feature.polygons.emplace_back();
        if (coordinates)
            GeoJsonReadPolygon(*coordinates, feature.polygons.back(), tile);
    }
    else if (TypeIs(*type, "MultiPolygon"))
    {
        feature.type = EGeometryType::Polygons;
        if (coordinates)
            for (const JsonValue& rings : coordinates->GetArray())
            {
                feature.polygons.emplace_back();
                GeoJsonReadPolygon(rings, feature.polygons.back(), tile);
            }
    }
}

void GeoJsonReadFeatures(const JsonValue& object, TileLayer& layer, const TileDesc& tile)
{
    const JsonValue* features = FindArray(object, "features");
    if (!features)
    {
        LOG_ERROR("GeoJSON missing 'features' member\n");
        return;
    }
    for (const JsonValue& element : features->GetArray())
    {
        TileFeature feature;
        GeoJsonReadFeature(element, feature, tile);
        // Features added before the failure stay in the layer. Elements without a usable geometry
        // are added too, so the count follows the array.
        if (!layer.features.push_back(feature))
        {
            LOG_ERROR("GeoJSON layer %s is too large\n", layer.name.c_str());
            return;
        }
    }
}

bool GeoJsonCheckType(const char* text)
{
    if (!text)
        return false;
    // The document takes its memory from the allocator, which therefore has to be declared first
    // and destroyed last.
    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonDocument document(&allocator);
    document.Parse<kJsonParseFlags>(SkipByteOrderMark(text));
    if (document.HasParseError() || !document.IsObject() || document.MemberCount() == 0)
        return false;
    const JsonValue* type = FindMember(document, "type");
    if (!type || !type->IsString())
        return false;
    // The match is exact, so "point" fails. Nothing beneath the type is looked at: a
    // FeatureCollection without features passes here and is reported by GeoJsonReadFeatures.
    for (const char* name : {"FeatureCollection", "Feature", "Point", "LineString", "Polygon"})
        if (TypeIs(*type, name))
            return true;
    return false;
}
