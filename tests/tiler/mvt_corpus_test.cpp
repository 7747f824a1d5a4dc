#include "support/mvt_corpus.h"
#include "support/mvt_figures.h"
#include "tiler/tile_parser.h"

#include <gtest/gtest.h>

namespace
{
double Share(size_t part, size_t whole) { return whole ? static_cast<double>(part) / whole : 0.0; }
} // namespace

// The decode benchmarks are only worth their figures while the tiles they time look like the
// ones the map services send: per-feature costs, not geometry, decide the speed.
TEST(MvtCorpus, RealShapedTilesHaveTheFiguresOfRealTilesAndDecodeCompactly)
{
    size_t realShaped = 0;
    for (const MvtCorpusTile& tile : MvtCorpus())
    {
        if (!tile.realShaped)
            continue;
        ++realShaped;
        SCOPED_TRACE(tile.name);
        ParsedTile parsed;
        ASSERT_TRUE(ParseMvtTile(tile.bytes, TileDesc(), parsed));
        const MvtFigures figures = CountMvtFigures(parsed.layers);
        EXPECT_EQ(figures.layers, 8u);
        EXPECT_NEAR(figures.PerFeature(figures.properties), 10.0, 0.3);
        EXPECT_NEAR(Share(figures.textProperties, figures.properties), 0.61, 0.02);
        // Decoded tiles stay in the cache for the whole run.
        EXPECT_LE(static_cast<double>(figures.decodedBytes), 2.5 * static_cast<double>(tile.bytes.size()));
        if (figures.mostFeaturesInALayer >= 80000)
            continue;
        EXPECT_NEAR(static_cast<double>(tile.bytes.size()) / 1024.0, 150.0, 10.0);
        EXPECT_EQ(figures.features, 1830u);
        EXPECT_NEAR(figures.PerFeature(tile.bytes.size()), 84.0, 5.0);
        EXPECT_NEAR(figures.PerFeature(figures.points), 7.5, 0.3);
        EXPECT_NEAR(Share(figures.pointFeatures, figures.features), 0.58, 0.01);
        EXPECT_NEAR(Share(figures.polygonFeatures, figures.features), 0.29, 0.01);
        EXPECT_NEAR(Share(figures.lineFeatures, figures.features), 0.13, 0.01);
    }
    EXPECT_GE(realShaped, 3u);
}

// The stream benchmarks stand for the kinds of real tile only while each family's tiles have the
// figures of the real ones; and decoded tiles of every kind stay compact.
TEST(MvtCorpus, FamiliesHaveTheFiguresOfTheirRealTilesAndDecodeCompactly)
{
    ASSERT_EQ(MvtFamilies().size(), 9u);
    for (size_t family = 0; family < MvtFamilies().size(); ++family)
    {
        const MvtFamilyFigures& target = MvtFamilies()[family];
        SCOPED_TRACE(target.name);
        MvtFigures figures;
        size_t wire = 0;
        const size_t tiles = target.averagedOver;
        for (size_t i = 0; i < tiles; ++i)
        {
            const std::vector<uint8_t> bytes = MvtFamilyTile(family, i);
            ParsedTile parsed;
            ASSERT_TRUE(ParseMvtTile(bytes, TileDesc(), parsed));
            const MvtFigures tile = CountMvtFigures(parsed.layers);
            EXPECT_LE(static_cast<double>(tile.decodedBytes), 2.5 * static_cast<double>(bytes.size()));
            // Each list of a decoded layer is allocated at its size: nothing of the decoding's
            // scratch space or growth stays with the tile.
            for (const TileLayer& layer : parsed.layers)
            {
                const TileFeatureStore& store = layer.features.Store();
                EXPECT_EQ(store.records.capacity(), store.records.size());
                EXPECT_EQ(store.properties.capacity(), store.properties.size());
                EXPECT_EQ(store.parts.capacity(), store.parts.size());
                EXPECT_EQ(store.gridPoints.capacity(), store.gridPoints.size());
                EXPECT_EQ(store.points.capacity(), 0u);
                EXPECT_EQ(store.keys.capacity(), store.keys.size());
                EXPECT_EQ(store.sortedKeys.capacity(), store.sortedKeys.size());
                EXPECT_EQ(store.keyRanks.capacity(), store.keyRanks.size());
                EXPECT_EQ(store.values.capacity(), store.values.size());
            }
            figures += tile;
            wire += bytes.size();
        }
        EXPECT_NEAR(static_cast<double>(wire) / 1024.0 / tiles, target.kilobytesPerTile,
                    0.15 * target.kilobytesPerTile);
        EXPECT_NEAR(static_cast<double>(figures.features) / tiles, target.featuresPerTile,
                    0.02 * target.featuresPerTile);
        EXPECT_NEAR(figures.PerFeature(wire), target.bytesPerFeature, 0.1 * target.bytesPerFeature);
        EXPECT_NEAR(figures.PerFeature(figures.points), target.pointsPerFeature, 0.1 * target.pointsPerFeature);
        EXPECT_NEAR(Share(figures.polygonFeatures, figures.features), target.polygons, 0.01);
        EXPECT_NEAR(Share(figures.lineFeatures, figures.features), target.lines, 0.01);
        EXPECT_NEAR(Share(figures.pointFeatures, figures.features), target.points, 0.01);
        EXPECT_NEAR(Share(figures.rings, figures.polygonFeatures), target.ringsPerPolygon,
                    0.1 * target.ringsPerPolygon);
        EXPECT_NEAR(figures.PerFeature(figures.properties), target.propertiesPerFeature, 0.3);
        EXPECT_LE(figures.mostPointsInAPart, target.mostPointsInAPart);
    }
}
