#pragma once

#include "map/engine/tile_data.h"

#include <cstddef>
#include <memory>

namespace MapEngine
{

class StyledMesh;
class Style;
class Tile;
struct DrawRule;

// Collects, for one style and one tile at a time, the geometry of every feature a rule sends to
// the style, and turns it into one mesh at the end of the tile. Belongs to one tile styler and so
// to one worker thread; the style it builds for is only read.
class StyleBuilder
{
public:
    explicit StyleBuilder(const Style& style) : builderStyle(&style) {}
    virtual ~StyleBuilder() = default;
    StyleBuilder(const StyleBuilder&) = delete;
    StyleBuilder& operator=(const StyleBuilder&) = delete;

    virtual void setup(const Tile& tile) = 0;
    // Checks the rule, then adds every point, line or polygon of the feature's geometry type.
    virtual bool addFeature(const TileDataFeature& feature, const DrawRule& rule);
    virtual bool addPoint(const Point&, const Properties&, const DrawRule&) { return false; }
    virtual bool addLine(const Line&, const Properties&, const DrawRule&) { return false; }
    virtual bool addPolygon(const Polygon&, const Properties&, const DrawRule&) { return false; }
    // The tile's mesh, or null when nothing was added; empties the lists for the next tile.
    virtual std::unique_ptr<StyledMesh> build() = 0;
    // A colour (or the style's colour shader blocks) and an order.
    virtual bool checkRule(const DrawRule& rule) const;
    virtual const Style& style() const { return *builderStyle; }

    // Remembers where the lists end, so that a feature whose styling failed half-way can be taken
    // out again with dropSinceMark.
    virtual void mark() {}
    virtual void dropSinceMark() {}

protected:
    const Style* builderStyle;
};

} // namespace MapEngine
