#pragma once

#include "map/engine/draw_rule.h"
#include "map/engine/filter_context.h"
#include "map/engine/style_builder.h"
#include "map/engine/tile.h"
#include "map/engine/tile_data.h"
#include "map/engine/tile_id.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace MapEngine
{

class DataLayer;
class Scene;
class TileSource;

// Turns the decoded data of one tile into a built tile with one mesh per style: every feature is
// matched against the layer trees of the tile's source, each merged rule is completed with its
// style's default rule, evaluated at the tile's data zoom and handed to its style's builder.
// Threads: one styler per tile-worker thread; it holds all per-feature state itself, so workers
// style tiles of one scene at once without a lock. The scene is only read and must outlive it.
// Nothing thrown while styling a feature with a rule leaves build: the feature is built without
// that rule and one line per tile says how many rules were left out.
class TileStyler
{
public:
    explicit TileStyler(const Scene& scene);
    ~TileStyler();
    TileStyler(const TileStyler&) = delete;
    TileStyler& operator=(const TileStyler&) = delete;

    // On the worker thread that adopts the styler, once: takes up the scene and creates one
    // builder per style. Never throws; false (logged) when the scene's document could not be
    // taken up (the builders are made all the same).
    bool setScene();
    // Never null; a tile for which nothing matched has empty mesh slots.
    std::unique_ptr<Tile> build(TileID tileId, const TileData& data, const TileSource& source);

    // Rules left out of the last build because styling with them threw.
    size_t getFailedRuleCount() const { return failedRules; }
    const FilterContext& getFilterContext() const { return *filterContext; }

private:
    void applyLayer(const TileDataFeature& feature, const DataLayer& layer);
    StyleBuilder* findBuilder(const std::string& styleName) const;

    const Scene* scene;
    std::unique_ptr<FilterContext> filterContext;
    DrawRuleMatcher matcher;
    std::map<std::string, std::unique_ptr<StyleBuilder>> builders;
    size_t failedRules = 0;
};

} // namespace MapEngine
