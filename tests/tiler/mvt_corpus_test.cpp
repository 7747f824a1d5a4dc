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
