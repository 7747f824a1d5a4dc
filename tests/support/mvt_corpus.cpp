/*
 * Generates a fixed set of Mapbox vector tiles in memory, from street-map look-alikes to shapes
 * that strain a decoder. Apart from the shared-value tile, which is written field by field, each
 * tile comes from a seeded generator: a feature's tags and geometry are drawn, added to a layer
 * builder, and the finished layer bodies are joined into a tile. All draws of a tile come from one
 * sequence, so adding, removing or reordering a single draw changes everything after it in that
 * tile. The set is built once, on first use, and shared by its callers.
 */
#include "support/mvt_corpus.h"

#include "support/mvt_layer_builder.h"

#include <cmath>
#include <map>
#include <random>

namespace
{
// Names in several scripts, as real place and street names carry them.
const char* const kNames[] = {
    "Rue de la République", "Hauptstraße",       "Via dei Fori Imperiali", "Καλλιδρομίου",
    "Тверская улица",       "شارع الملك فهد",    "銀座中央通り",           "서울로 7017",
    "Avenida Paulista",     "Queen Street West", "Ulica Marszałkowska",    "Väike-Karja tänav",
    "נחלת בנימין",          "Nguyễn Huệ",        "Karl-Marx-Allee",
};
// The order matters: roads in CityTile take the first one to five of these keys, places take all
// eight.
const char* const kLanguages[] = {"name", "name:de", "name:en", "name:fr", "name:ja", "name:ru", "name:zh", "name:ar"};

// A polyline of small steps, as streets are.
MvtGeometry Street(MvtRng& rng, int64_t extent, int points)
{
    // 20 units for an extent of 4096 and 5242 for 2^20, so streets keep their proportions. Only
    // the starting point is kept within the tile; the steps may lead out of it.
    const int64_t step = extent / 200;
    int64_t x = rng.Int(0, extent), y = rng.Int(0, extent);
    MvtGeometry geometry;
    geometry.MoveTo({{x, y}});
    // One LineTo command covers all the remaining points, so its count must match the pairs the
    // loop writes. Points has to be at least 2, as the callers' ranges ensure, or the line would
    // have no segment.
    geometry.Int(MvtGeometry::Command(2, static_cast<uint32_t>(points - 1)));
    for (int i = 1; i < points; ++i)
    {
        // The added 1 shifts the range of the x step, at extent 4096 from -20..20 to -19..21, so
        // streets drift slowly towards larger x.
        int64_t nx = x + rng.Int(-step, step) + 1, ny = y + rng.Int(-step, step);
        geometry.Int(ZigZag(nx - x)).Int(ZigZag(ny - y));
        x = nx;
        y = ny;
    }
    return geometry;
}

// A building outline of 4 to 11 corners, sometimes with a courtyard.
MvtGeometry Building(MvtRng& rng, int64_t extent, bool courtyard)
{
    // 15 units for an extent of 4096, 3497 for 2^20. Sides are drawn from one to three times this,
    // and the corner stays four times this away from the far edge, so the outline cannot leave the
    // tile.
    const int64_t size = extent / 300 + 2;
    int64_t x = rng.Int(0, extent - 4 * size), y = rng.Int(0, extent - 4 * size);
    int64_t w = rng.Int(size, 3 * size), h = rng.Int(size, 3 * size);
    int corners = static_cast<int>(rng.Int(4, 11));
    MvtGeometry geometry;
    if (corners == 4)
        geometry.Ring({{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}});
    else
    {
        // Around an ellipse, anticlockwise on the map.
        std::vector<std::pair<int64_t, int64_t>> ring;
        for (int i = 0; i < corners; ++i)
        {
            // y grows downwards in a tile, so the negative angle climbs from the rightmost point:
            // with 8 corners, i = 2 gives minus a quarter turn, the topmost point.
            double a = -2.0 * M_PI * i / corners;
            ring.emplace_back(x + w / 2 + static_cast<int64_t>(w / 2 * std::cos(a)),
                              y + h / 2 + static_cast<int64_t>(h / 2 * std::sin(a)));
        }
        geometry.MoveTo({ring[0]});
        // One corner fewer than the ring has, as the MoveTo wrote the first. ClosePath draws the
        // last edge, so the first corner is not repeated.
        geometry.Int(MvtGeometry::Command(2, static_cast<uint32_t>(ring.size() - 1)));
        for (size_t i = 1; i < ring.size(); ++i)
            geometry.Int(ZigZag(ring[i].first - ring[i - 1].first)).Int(ZigZag(ring[i].second - ring[i - 1].second));
        geometry.ClosePath();
    }
    // The courtyard starts a quarter in and is half as wide and high as the building; the limit
    // keeps these divisions from giving nothing. At w = 5 it starts 1 unit in and is 2 wide.
    if (courtyard && w > 4 && h > 4)
    {
        // MvtGeometry tracks its own cursor from the last point it wrote.
        int64_t cx = x + w / 4, cy = y + h / 4;
        // Runs in the opposite direction to the outline, since ring direction is what tells a hole
        // from another outer ring in this format.
        geometry.Ring({{cx, cy}, {cx + w / 2, cy}, {cx + w / 2, cy + h / 2}, {cx, cy + h / 2}});
    }
    return geometry;
}

// A city tile: large building, road and place layers with text properties in several languages.
std::vector<uint8_t> CityTile(uint32_t extent, uint32_t seed)
{
    MvtRng rng(seed);
    const int64_t span = static_cast<int64_t>(extent);
    MvtLayerBuilder buildings;
    for (int i = 0; i < 9000; ++i)
    {
        // Tags alternate a key index and a value index into the layer's own tables, so entries
        // must be added in pairs. One building in seven is a "building_part"; heights run from 3
        // to 63 in steps of 1.5.
        std::vector<uint64_t> tags = {buildings.Key("kind"), buildings.Text(i % 7 ? "building" : "building_part"),
                                      buildings.Key("height"), buildings.Number(3 + rng.Int(0, 40) * 1.5)};
        if (i % 3 == 0)
            tags.insert(tags.end(), {buildings.Key("min_height"), buildings.Number(rng.Int(0, 3) * 3.0)});
        if (i % 11 == 0)
            tags.insert(tags.end(),
                        {buildings.Key("addr_housenumber"), buildings.Text(std::to_string(rng.Int(1, 300)))});
        // Geometry type 3 is a polygon; 2 and 1 below are a line and a point. Every ninth building
        // asks for a courtyard.
        buildings.Feature(3, tags, Building(rng, span, i % 9 == 0));
    }
    MvtLayerBuilder roads;
    const char* const kinds[] = {"minor_road", "major_road", "path", "highway", "rail"};
    for (int i = 0; i < 3500; ++i)
    {
        std::vector<uint64_t> tags = {roads.Key("kind"), roads.Text(kinds[rng.Int(0, 4)]), roads.Key("sort_rank"),
                                      roads.Number(static_cast<double>(rng.Int(300, 400)))};
        if (i % 2 == 0)
        {
            // A starting place in kNames. The loop steps on from it and wraps at 15, the size of
            // the table, so a start of 14 is followed by entry 0; each language key gets a
            // different name.
            int name = static_cast<int>(rng.Int(0, 14));
            for (int l = 0; l < 1 + i % 5; ++l)
                tags.insert(tags.end(), {roads.Key(kLanguages[l]), roads.Text(std::string(kNames[(name + l) % 15]))});
        }
        roads.Feature(2, tags, Street(rng, span, static_cast<int>(rng.Int(2, 30))));
    }
    MvtLayerBuilder places;
    for (int i = 0; i < 2500; ++i)
    {
        std::vector<uint64_t> tags = {places.Key("kind"), places.Text(i % 4 ? "restaurant" : "cafe"),
                                      places.Key("min_zoom"), places.Number(14 + rng.Int(0, 30) / 10.0)};
        int name = static_cast<int>(rng.Int(0, 14));
        // The feature number at the end makes each text unique: 2,500 places with 8 names give
        // 20,000 values that no two features share, unlike the repeated road names.
        for (int l = 0; l < 8; ++l)
            tags.insert(tags.end(), {places.Key(kLanguages[l]),
                                     places.Text(std::string(kNames[(name + l) % 15]) + " " + std::to_string(i))});
        places.Feature(1, tags, MvtGeometry().MoveTo({{rng.Int(0, span), rng.Int(0, span)}}));
    }
    return MvtTile(
        {{"buildings", buildings.Body(extent)}, {"roads", roads.Body(extent)}, {"places", places.Body(extent)}});
}

// Like a QA tile of raw map data: extent 2^20, one layer, dozens of tags per feature (shared ones
// and per-feature ids, versions, times and users), about 84 bytes a feature.
std::vector<uint8_t> QaTile(uint32_t seed)
{
    MvtRng rng(seed);
    const int64_t span = 1 << 20;
    const char* const shared[][2] = {
        {"building", "yes"},   {"source", "survey"},   {"highway", "residential"}, {"surface", "asphalt"},
        {"oneway", "yes"},     {"lit", "yes"},         {"roof:shape", "flat"},     {"building:levels", "2"},
        {"addr:city", "Lyon"}, {"addr:country", "FR"}, {"addr:postcode", "69003"}, {"wheelchair", "no"},
        {"maxspeed", "50"},    {"lanes", "2"},         {"sidewalk", "both"},       {"access", "yes"}};
    MvtLayerBuilder osm;
    for (int i = 0; i < 9000; ++i)
    {
        // The id is different for each feature, whereas versions, users and times come from small
        // ranges and repeat. The uid and the user name are drawn separately, so they do not belong
        // together.
        std::vector<uint64_t> tags = {
            osm.Key("@id"),        osm.Number(static_cast<double>(100000000 + i * 7)),
            osm.Key("@version"),   osm.Number(static_cast<double>(rng.Int(1, 9))),
            osm.Key("@uid"),       osm.Number(static_cast<double>(rng.Int(1, 400) * 1013)),
            osm.Key("@user"),      osm.Text("mapper" + std::to_string(rng.Int(1, 400))),
            osm.Key("@timestamp"), osm.Number(static_cast<double>(1400000000 + rng.Int(0, 300) * 86400))};
        // Each of the 16 shared tags is left out on one draw value of four, so a feature carries
        // about 12 of them and the combinations vary.
        for (int k = 0; k < 16; ++k)
            if (rng.Int(0, 3) != 0)
                tags.insert(tags.end(), {osm.Key(shared[k][0]), osm.Text(shared[k][1])});
        if (i % 4 == 0)
            tags.insert(tags.end(), {osm.Key("addr:housenumber"), osm.Text(std::to_string(rng.Int(1, 200)))});
        // Odd features are buildings without a courtyard, even ones short lines of 2 to 4 points,
        // which keeps the geometry small beside the tags.
        if (i % 2)
            osm.Feature(3, tags, Building(rng, span, false));
        else
            osm.Feature(2, tags, Street(rng, span, static_cast<int>(rng.Int(2, 4))));
    }
    return MvtTile({{"osm", osm.Body(1 << 20)}});
}

// 185 KB: one 64 KiB text shared by 20,000 features (each only refers to it).
std::vector<uint8_t> SharedValueTile()
{
    // Written field by field: in a layer, field 3 is a key, 4 a value and 2 a feature. This gives
    // a single key and a single value, both with index 0.
    PbfWriter body;
    body.BytesField(3, "note");
    body.MessageField(4, MvtStringValue(std::string(64 * 1024, 'x')));
    for (int i = 0; i < 20000; ++i)
    {
        PbfWriter feature;
        // Key 0 with value 0, and no geometry. A feature takes 6 bytes in the layer, so 20,000 add
        // 120,000 to the 65,536 of the text; a reader that copied the text for each feature would
        // need about 1.3 GB.
        feature.BytesField(2, PackedVarints({0, 0}));
        body.MessageField(2, feature);
    }
    return MvtTile({{"notes", body}});
}

// Layers of a street-map tile: name, geometry type and feature count. The counts give 1,830
// features, 58% points, 29% polygons and 13% lines.
struct RealLayerShape
{
    const char* name;
    // 1 is a point, 2 a line, 3 a polygon.
    uint64_t type;
    int count;
};
// RealTile compares these names with its arguments and RealGeometry looks for "building", so a
// renamed layer silently loses its special treatment. Reordering the rows changes the draws and
// with them the tiles.
const RealLayerShape kRealLayers[] = {
    {"poi", 1, 640},    {"housenumber", 1, 360}, {"place", 1, 61},           {"building", 3, 400},
    {"landuse", 3, 90}, {"water", 3, 41},        {"transportation", 2, 200}, {"boundary", 2, 38},
};

// Short texts many features share, as kinds and classes are.
const char* const kClasses[] = {"residential", "commercial", "retail",  "industrial", "park",   "school",
                                "hospital",    "parking",    "grass",   "wood",       "river",  "stream",
                                "primary",     "secondary",  "service", "footway",    "bus",    "rail",
                                "restaurant",  "cafe",       "shop",    "bank",       "church", "pharmacy"};
const char* const kWords[] = {"Main", "Oak",   "Park",   "Church", "Mill", "High",   "Station",  "Market",
                              "King", "Queen", "Bridge", "River",  "Hill", "Garden", "Victoria", "Elm"};
const char* const kWays[] = {"Street", "Road", "Avenue", "Lane", "Place", "Square", "Way", "Court"};
const char* const kShared[] = {"yes", "no", "asphalt", "paved", "bridge", "tunnel", "public", "private"};

// A ring of corners around an ellipse, anticlockwise on the map, with optional holes.
MvtGeometry Outline(MvtRng& rng, int64_t extent, int corners, int64_t size)
{
    // w and h are half the width and height here, unlike in Building: the shape spans up to twice
    // size, which is why the corner stays that far from the far edge.
    int64_t x = rng.Int(0, extent - 2 * size), y = rng.Int(0, extent - 2 * size);
    int64_t w = rng.Int(size / 2, size), h = rng.Int(size / 2, size);
    MvtGeometry geometry;
    int64_t px = 0, py = 0;
    for (int i = 0; i < corners; ++i)
    {
        double a = -2.0 * M_PI * i / corners;
        int64_t cx = x + w + static_cast<int64_t>(w * std::cos(a)), cy = y + h + static_cast<int64_t>(h * std::sin(a));
        if (i == 0)
        {
            geometry.MoveTo({{cx, cy}});
            geometry.Int(MvtGeometry::Command(2, static_cast<uint32_t>(corners - 1)));
        }
        else
            geometry.Int(ZigZag(cx - px)).Int(ZigZag(cy - py));
        px = cx;
        py = cy;
    }
    geometry.ClosePath();
    if (rng.Int(0, 9) == 0 && w > 8 && h > 8)
    {
        // The hole lies up and to the left of the centre, with its far corner on it, and runs
        // against the direction of the outline.
        int64_t cx = x + w / 2, cy = y + h / 2;
        geometry.Ring({{cx, cy}, {cx + w / 2, cy}, {cx + w / 2, cy + h / 2}, {cx, cy + h / 2}});
    }
    return geometry;
}

MvtGeometry RealGeometry(MvtRng& rng, uint64_t type, const char* layer, int64_t extent)
{
    if (type == 1)
        return MvtGeometry().MoveTo({{rng.Int(0, extent), rng.Int(0, extent)}});
    if (type == 2)
        return Street(rng, extent, static_cast<int>(rng.Int(2, 30)));
    // Buildings are small and have few corners; land use and water are large and detailed.
    if (std::string(layer) == "building")
        return Outline(rng, extent, static_cast<int>(rng.Int(4, 22)), extent / 100 + 4);
    return Outline(rng, extent, static_cast<int>(rng.Int(10, 36)), extent / 8 + 4);
}

// Ten properties a feature on average, six of them text: shared classes, names (mostly each
// feature's own), an id of its own and small shared numbers.
std::vector<uint64_t> RealTags(MvtRng& rng, MvtLayerBuilder& layer, int feature)
{
    std::vector<uint64_t> tags;
    auto text = [&](const char* key, const std::string& value) { layer.TextTag(tags, key, value); };
    auto number = [&](const char* key, double value) { layer.NumberTag(tags, key, value); };
    // Encoders give the features of a layer the same keys in the same order, names aside.
    text("class", kClasses[rng.Int(0, 23)]);
    // 24 classes with 8 endings allow 192 different texts, few enough for many features to share
    // each one.
    text("subclass", kClasses[rng.Int(0, 23)] + std::string("_") + kShared[rng.Int(0, 7)]);
    // About seven features in ten are named. Four texts and four numbers are always present, and
    // three name tags at 70% add 2.1, which gives the average of ten tags, six of them text.
    if (rng.Int(0, 9) < 7)
    {
        // Mostly plain Latin letters, as in the cities the services are used for most.
        const std::string name =
            std::string(kWords[rng.Int(0, 15)]) + " " + kWays[rng.Int(0, 7)] + " " + std::to_string(rng.Int(1, 60));
        // One draw value in eight takes a name from the many scripts of kNames; otherwise all
        // three name tags hold the same text and can share one value.
        text("name", rng.Int(0, 7) ? name : kNames[rng.Int(0, 14)]);
        text("name_int", name);
        text("name:en", name);
    }
    text("surface", kShared[rng.Int(0, 7)]);
    text("access", kShared[rng.Int(0, 7)]);
    // Ids step by 13 and the random part stays below that, so no two features of a tile can get
    // the same id.
    number("id", static_cast<double>(100000000 + feature * 13 + rng.Int(0, 12)));
    number("rank", static_cast<double>(rng.Int(1, 40)));
    number("min_zoom", 13 + rng.Int(0, 3) * 0.5);
    number("level", static_cast<double>(rng.Int(0, 5)));
    return tags;
}

// The layers whose names largeExtent lists get extent 2^20, every other one 4096;
// denseLayer, when set, holds 80,000 features.
std::vector<uint8_t> RealTile(uint32_t seed, const std::string& largeExtent, const std::string& denseLayer)
{
    MvtRng rng(seed);
    std::vector<std::pair<std::string, PbfWriter>> layers;
    // Runs on across the layers instead of restarting, which keeps the ids distinct over the whole
    // tile.
    int feature = 0;
    for (const RealLayerShape& shape : kRealLayers)
    {
        // A substring search, so "landuse boundary" selects both layers whatever stands between
        // them. A listed name that contained another layer's name would select that one too.
        const uint32_t extent = largeExtent.find(shape.name) != std::string::npos ? 1u << 20 : 4096;
        const int count = denseLayer == shape.name ? 80000 : shape.count;
        MvtLayerBuilder layer;
        for (int i = 0; i < count; ++i, ++feature)
        {
            // Drawn in a statement of its own, before the geometry: as two arguments of one call
            // the order of the draws would be left to the compiler, and the tile could differ
            // between builds.
            std::vector<uint64_t> tags = RealTags(rng, layer, feature);
            layer.Feature(shape.type, tags, RealGeometry(rng, shape.type, shape.name, extent));
        }
        layers.emplace_back(shape.name, layer.Body(extent));
    }
    return MvtTile(layers);
}
} // namespace

const std::vector<MvtCorpusTile>& MvtCorpus()
{
    // A function-local static, so the cost of building, with 80,000 features in one tile alone,
    // falls on the first caller; later calls get the same vector, and concurrent first calls wait
    // for it.
    static const std::vector<MvtCorpusTile> corpus = {
        {"real-a", RealTile(11, "", ""), true},
        {"real-b", RealTile(12, "", ""), true},
        {"real-c", RealTile(13, "landuse boundary", ""), true},
        {"real-dense-80k", RealTile(14, "", "housenumber"), true},
        {"city-4096-a", CityTile(4096, 1)},
        {"city-4096-b", CityTile(4096, 2)},
        {"city-1048576", CityTile(1u << 20, 3)},
        {"osm-qa-1048576-a", QaTile(4)},
        {"osm-qa-1048576-b", QaTile(5)},
        {"shared-64k-value", SharedValueTile()},
    };
    return corpus;
}
