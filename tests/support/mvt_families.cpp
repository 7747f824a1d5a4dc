#include "support/mvt_corpus.h"
#include "support/mvt_layer_builder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Tiles made to the figures of real OpenStreetMap-derived tiles of eight kinds of place and zoom,
// and one family that mixes them as a stream of places does. Speed per byte is decided by the
// layer mix, the ring and line lengths and the properties, so those follow the real tiles; the
// shapes themselves are rough outlines and random walks.
namespace
{
// The places family's tiles are those of the other families in turn, so that a tenth of its tiles
// and two thirds of its bytes are every-tag places, as in a stream of seven real places.
struct PlaceTile
{
    size_t family;
    size_t index;
};
const PlaceTile kPlaces[] = {{7, 0}, {0, 0}, {1, 0}, {2, 0}, {0, 1}, {3, 0}, {4, 0}, {1, 1}, {6, 0}, {0, 2},
                             {2, 1}, {3, 1}, {0, 3}, {1, 2}, {6, 1}, {2, 2}, {0, 4}, {3, 2}, {1, 3}, {7, 1}};
constexpr size_t kPlacesCycle = std::size(kPlaces);
constexpr size_t kPlacesFamily = 8;

const std::vector<MvtFamilyFigures> kFamilies = {
    // name, tiles, KB, features, bytes/feature, points/feature, polygon/line/point shares,
    // rings a polygon, properties a feature, longest part, tiles that average to these
    {"terrain-z13", 60, 65, 579, 115, 34.7, 0.98, 0.02, 0.00, 1.5, 3.0, 1332},
    {"roads-contours-z12", 40, 37, 289, 130, 39.5, 0.19, 0.78, 0.03, 3.6, 5.2, 833},
    {"streets-buildings-z13", 30, 31, 498, 64, 9.7, 0.34, 0.62, 0.04, 1.0, 6.5, 214},
    {"coast-landcover-z12", 32, 15, 157, 96, 27.4, 0.99, 0.01, 0.00, 1.1, 3.0, 588},
    {"every-tag-buildings-z12", 16, 229, 3177, 74, 5.9, 0.68, 0.24, 0.08, 1.0, 10.3, 650},
    {"every-tag-points-z12", 8, 2561, 30009, 87, 1.7, 0.03, 0.06, 0.91, 1.0, 12.8, 530},
    {"dense-buildings-z15", 9, 77, 1655, 47, 9.2, 0.93, 0.06, 0.01, 1.0, 6.1, 215},
    {"every-tag-places-z14", 8, 928, 1100, 864, 2.41, 0.08, 0.26, 0.66, 1.0, 34.6, 24},
    {"places-stream", 40, 134, 644, 213, 16.3, 0.63, 0.23, 0.13, 1.23, 10.6, 1332, kPlacesCycle, true},
};

// One layer of a family: its share of the tile's features and what each of them carries.
struct FamilyLayer
{
    const char* name;
    uint64_t type;
    double share;
    // Mean points of a ring or a line, and the mean grid step between them (extent 4096).
    double partPoints;
    double step;
    // Text keys from short shared lists, number keys with few values, and OSM tags beyond those.
    int classes;
    int numbers;
    double osmTags;
    // The share of features with a name, and how many name keys a named one has.
    double named;
    int nameKeys;
    // Each feature has an id of its own.
    bool ids;
    // Tags beyond those from a long list of keys, most with values of their own tens of bytes long.
    double longTags = 0.0;
};

// Per family, in the order of kFamilies.
const std::vector<std::vector<FamilyLayer>> kLayers = {
    {
        {"hillshade", 3, 0.40, 19.2, 75, 1, 1, 1.0, 0.0, 0, false},
        {"landcover", 3, 0.58, 19.2, 75, 2, 1, 0.0, 0.0, 0, false},
        {"contour", 2, 0.02, 360, 60, 1, 2, 0.0, 0.0, 0, false},
    },
    {
        {"landuse", 3, 0.19, 35.3, 50, 2, 1, 0.0, 0.2, 1, false},
        {"transportation", 2, 0.40, 14, 50, 3, 3, 0.0, 0.5, 2, false},
        {"waterway", 2, 0.13, 25, 50, 2, 1, 0.0, 0.5, 2, false},
        {"contour", 2, 0.25, 24, 50, 1, 3, 0.0, 0.0, 0, false},
        {"poi", 1, 0.03, 1, 0, 2, 1, 0.0, 1.0, 3, false},
    },
    {
        {"building", 3, 0.34, 14, 70, 1, 3, 0.0, 0.0, 0, false},
        {"transportation", 2, 0.62, 7.8, 100, 4, 2, 0.5, 0.6, 2, false},
        {"poi", 1, 0.04, 1, 0, 2, 1, 0.0, 1.0, 4, false},
    },
    {
        {"landcover", 3, 0.70, 27, 70, 2, 1, 0.0, 0.0, 0, false},
        {"water", 3, 0.29, 27, 70, 2, 1, 0.0, 0.0, 0, false},
        {"waterway", 2, 0.01, 30, 40, 2, 0, 0.0, 1.0, 1, false},
    },
    {
        {"buildings", 3, 0.68, 5.6, 100, 1, 1, 6.0, 0.8, 1, true},
        {"roads", 2, 0.24, 8.5, 100, 2, 0, 6.0, 0.5, 2, true},
        {"pois", 1, 0.08, 1, 0, 2, 0, 6.0, 1.0, 3, true},
    },
    {
        {"pois", 1, 0.91, 1, 0, 2, 0, 7.0, 1.0, 3, true},
        {"buildings", 3, 0.03, 10, 20, 1, 1, 8.0, 0.0, 0, true},
        {"roads", 2, 0.06, 8.2, 50, 2, 0, 6.0, 0.5, 2, true},
    },
    {
        {"building", 3, 0.93, 9.6, 16, 2, 3, 1.0, 0.0, 0, false},
        {"transportation", 2, 0.06, 7.7, 30, 3, 2, 0.0, 0.5, 2, false},
        {"poi", 1, 0.01, 1, 0, 2, 1, 0.0, 1.0, 3, false},
    },
    {
        {"pois", 1, 0.52, 1, 0, 2, 0, 8.0, 1.0, 3, true, 22.0},
        {"addresses", 1, 0.14, 1, 0, 1, 0, 6.0, 0.3, 1, true, 24.0},
        {"roads", 2, 0.26, 4.5, 60, 3, 1, 10.0, 0.7, 2, true, 18.0},
        {"buildings", 3, 0.08, 6, 40, 1, 1, 10.0, 0.3, 1, true, 18.0},
    },
};

// Tile sizes around the family's mean: each pair of tiles from index 0 averages to it.
const double kSizeFactors[] = {0.55, 1.45, 0.8, 1.2};

const char* const kClassKeys[] = {"class", "subclass", "kind", "surface", "access"};
const char* const kClassValues[] = {"residential", "commercial", "retail", "industrial", "park",    "forest",
                                    "grass",       "rock",       "scree",  "glacier",    "wetland", "sand",
                                    "primary",     "secondary",  "track",  "path",       "river",   "stream"};
const char* const kNumberKeys[] = {"rank", "level", "ele", "layer", "height"};
const char* const kNameKeys[] = {"name", "name:en", "name_int", "name:de"};
const char* const kOsmTags[][2] = {
    {"building", "yes"},   {"source", "survey"},   {"highway", "residential"}, {"surface", "asphalt"},
    {"oneway", "yes"},     {"lit", "yes"},         {"roof:shape", "flat"},     {"building:levels", "2"},
    {"addr:city", "Chur"}, {"addr:country", "CH"}, {"addr:postcode", "7000"},  {"wheelchair", "no"},
    {"maxspeed", "50"},    {"lanes", "2"},         {"sidewalk", "both"},       {"access", "yes"},
    {"amenity", "bench"},  {"natural", "tree"},    {"shop", "bakery"},         {"opening_hours", "Mo-Fr"},
    {"operator", "SBB"},   {"layer", "1"},         {"bridge", "yes"},          {"barrier", "fence"},
};
const char* const kWords[] = {"Berg", "Alp", "Tal", "Bach", "Wald", "Dorf", "Matt", "Egg"};
// Keys of the long tail of tags that every-tag tiles carry, each in a few forms.
const char* const kLongKeys[] = {
    "addr:street",
    "addr:housenumber",
    "website",
    "phone",
    "email",
    "opening_hours",
    "wikidata",
    "wikipedia",
    "description",
    "note",
    "source:date",
    "check_date",
    "alt_name",
    "old_name",
    "brand",
    "brand:wikidata",
    "contact:facebook",
    "contact:instagram",
    "fixme",
    "image",
    "inscription",
    "start_date",
    "survey:date",
    "payment:cards",
    "cuisine",
    "diet:vegetarian",
    "heritage",
    "ref",
    "network",
    "route_ref",
};
const char* const kLongForms[] = {"", ":de", ":fr"};
const char* const kLongWords[] = {"Gemeinde",   "Verwaltung", "Genossenschaft", "Kantonsstrasse", "Bahnhof",
                                  "Restaurant", "Hotel",      "Bergbahnen",     "Schulhaus",      "Kirchgemeinde"};
const char* const kWays[] = {"strasse", "weg", "gasse", "platz"};

// Part lengths around a mean with a long tail up to the longest, as coastlines and contours have:
// where the mean leaves room, a quarter of the points lie in parts a quarter to all of the longest.
int PartLength(MvtRng& rng, double mean, int least, int most)
{
    const double tail = std::clamp((mean - least - 1.5) / mean, 0.0, 0.25);
    const double longShare = tail * mean / (0.625 * most);
    if (rng.Unit() < longShare)
        return static_cast<int>(rng.Int(most / 4, most));
    const double shortMean = (1.0 - tail) * mean / (1.0 - longShare);
    const int high = std::max(least, static_cast<int>(std::lround(2.0 * shortMean)) - least);
    return static_cast<int>(rng.Int(least, high));
}

using GridPoint = std::pair<int64_t, int64_t>;

// A ring of `points` decoded points (the last repeats the first) around an ellipse whose corners
// lie about `step` apart. Outer rings run as encoders write them (a positive surveyor's area with
// y down), holes the other way.
void Ring(MvtGeometry& geometry, MvtRng& rng, GridPoint centre, int points, double step, double most, bool hole)
{
    const int corners = points - 1;
    const double radius = std::min(corners * step / (2.0 * M_PI), most);
    const double aspect = 0.6 + 0.8 * rng.Unit();
    std::vector<GridPoint> ring;
    for (int i = 0; i < corners; ++i)
    {
        const double angle = (hole ? -2.0 : 2.0) * M_PI * i / corners;
        const double r = radius * (0.85 + 0.3 * rng.Unit());
        GridPoint point(centre.first + std::lround(r * aspect * std::cos(angle)),
                        centre.second + std::lround(r / aspect * std::sin(angle)));
        if (ring.empty() || point != ring.back())
            ring.push_back(point);
    }
    if (ring.size() >= 3)
        geometry.Path(ring, true);
}

// A random walk that turns slowly, as roads, rivers and contours do.
MvtGeometry Line(MvtRng& rng, int points, double step)
{
    std::vector<GridPoint> line = {{rng.Int(0, 4096), rng.Int(0, 4096)}};
    double heading = rng.Unit() * 2.0 * M_PI;
    for (int i = 1; i < points; ++i)
    {
        heading += rng.Unit() - 0.5;
        const double length = step * (0.5 + rng.Unit());
        GridPoint next(line.back().first + std::lround(length * std::cos(heading)),
                       line.back().second + std::lround(length * std::sin(heading)));
        if (next == line.back())
            ++next.first;
        line.push_back(next);
    }
    return MvtGeometry().Path(line, false);
}

// One polygon feature: outer rings and holes, as many as the family's mean asks.
MvtGeometry Polygon(MvtRng& rng, const FamilyLayer& layer, double ringsPerPolygon, int most)
{
    MvtGeometry geometry;
    GridPoint centre(rng.Int(0, 4096), rng.Int(0, 4096));
    const double more = (ringsPerPolygon - 1.0) / ringsPerPolygon;
    bool first = true;
    do
    {
        // Of the rings after the first, most are holes of the outer ring; some start a polygon.
        const bool hole = !first && rng.Unit() < 0.7;
        if (!first && !hole)
            centre = GridPoint(rng.Int(0, 4096), rng.Int(0, 4096));
        const int points = PartLength(rng, layer.partPoints, 4, most);
        Ring(geometry, rng, centre, points, hole ? layer.step / 2 : layer.step, hole ? 400.0 : 2500.0, hole);
        first = false;
    } while (rng.Unit() < more);
    return geometry;
}

std::vector<uint64_t> Tags(MvtRng& rng, MvtLayerBuilder& builder, const FamilyLayer& layer, int feature)
{
    std::vector<uint64_t> tags;
    auto text = [&](const char* key, const std::string& value) { builder.TextTag(tags, key, value); };
    auto number = [&](const char* key, double value) { builder.NumberTag(tags, key, value); };
    for (int i = 0; i < layer.classes; ++i)
        text(kClassKeys[i], kClassValues[rng.Int(0, 17)]);
    for (int i = 0; i < layer.numbers; ++i)
        number(kNumberKeys[i], static_cast<double>(i == 2 ? rng.Int(0, 400) * 10 : rng.Int(0, 12)));
    if (layer.named > 0.0 && rng.Unit() < layer.named)
    {
        const std::string name =
            std::string(kWords[rng.Int(0, 7)]) + kWays[rng.Int(0, 3)] + " " + std::to_string(rng.Int(1, 100000));
        // The third name key holds a translation, the others the name itself.
        for (int i = 0; i < layer.nameKeys; ++i)
            text(kNameKeys[i], i == 2 ? name + " (" + kWords[rng.Int(0, 7)] + ")" : name);
    }
    const double tagShare = layer.osmTags / 24.0;
    for (const auto& tag : kOsmTags)
        if (tagShare > 0.0 && rng.Unit() < tagShare)
            text(tag[0], tag[1]);
    if (layer.longTags > 0.0)
    {
        const size_t keys = std::size(kLongKeys) * std::size(kLongForms);
        const double share = layer.longTags / static_cast<double>(keys);
        for (size_t k = 0; k < keys; ++k)
        {
            if (rng.Unit() >= share)
                continue;
            const std::string key =
                std::string(kLongKeys[k % std::size(kLongKeys)]) + kLongForms[k / std::size(kLongKeys)];
            // A third of the values recur across the layer, the rest are the feature's own.
            std::string value = kLongWords[rng.Int(0, 9)];
            if (rng.Unit() < 0.33)
                value += " " + std::string(kWords[k % 8]);
            else
                value += " " + std::string(kLongWords[rng.Int(0, 9)]) + " " + kWords[rng.Int(0, 7)] +
                         kWays[rng.Int(0, 3)] + " " + std::to_string(rng.Int(1, 99999)) + ", " +
                         std::to_string(rng.Int(1000, 9999)) + " " + kWords[rng.Int(0, 7)];
            text(key.c_str(), value);
        }
    }
    if (layer.ids)
        number("id", static_cast<double>(200000000 + feature * 17 + rng.Int(0, 16)));
    return tags;
}
} // namespace

const std::vector<MvtFamilyFigures>& MvtFamilies() { return kFamilies; }

std::vector<uint8_t> MvtFamilyTile(size_t family, size_t index)
{
    if (family == kPlacesFamily)
    {
        // Each turn of the list takes the next tiles of the families in it.
        const PlaceTile& place = kPlaces[index % kPlacesCycle];
        size_t turns = index / kPlacesCycle;
        size_t taken = 0;
        for (const PlaceTile& other : kPlaces)
            taken += other.family == place.family ? 1 : 0;
        return MvtFamilyTile(place.family, turns * taken + place.index);
    }
    const MvtFamilyFigures& figures = kFamilies[family];
    MvtRng rng(static_cast<uint32_t>(1000 * family + index + 1));
    const double features = figures.featuresPerTile * kSizeFactors[index % 4];
    std::vector<std::pair<std::string, PbfWriter>> layers;
    int feature = 0;
    for (const FamilyLayer& layer : kLayers[family])
    {
        MvtLayerBuilder builder;
        const int count = static_cast<int>(std::lround(layer.share * features));
        const int most = static_cast<int>(figures.mostPointsInAPart);
        for (int i = 0; i < count; ++i, ++feature)
        {
            std::vector<uint64_t> tags = Tags(rng, builder, layer, feature);
            MvtGeometry geometry;
            if (layer.type == 1)
                geometry.MoveTo({{rng.Int(0, 4096), rng.Int(0, 4096)}});
            else if (layer.type == 2)
                geometry = Line(rng, PartLength(rng, layer.partPoints, 2, most), layer.step);
            else
                geometry = Polygon(rng, layer, figures.ringsPerPolygon, most);
            builder.Feature(layer.type, tags, geometry);
        }
        layers.emplace_back(layer.name, builder.Body(4096));
    }
    return MvtTile(layers);
}
