/*
 * Matches the features of a decoded tile against the scene's layers and gathers the resulting
 * geometry in one builder per style. setScene has to run first, because it readies the filter
 * context and fills the builder map; without builders, matched rules are passed over. build then
 * prepares the builders for the tile, sends the features through applyLayer and finally asks each
 * builder for its mesh. Builders, matcher and filter context are reused from tile to tile, so a
 * styler can build only one tile at a time.
 */
#include "map/scene/tile_styler.h"

#include "core/log.h"
#include "map/engine/mesh.h"
#include "map/engine/style.h"
#include "map/engine/style_layer.h"
#include "map/scene/scene.h"
#include "map/scene/tile_source.h"

#include <algorithm>
#include <exception>

namespace MapEngine
{

TileStyler::TileStyler(const Scene& styledScene) : scene(&styledScene), filterContext(std::make_unique<FilterContext>())
{
}

TileStyler::~TileStyler() = default;

bool TileStyler::setScene()
{
    bool ok = true;
    try
    {
        filterContext->initScene(scene->getId(), scene->getConfig(), scene->getDocumentLock());
    }
    catch (const std::exception& error)
    {
        LOG_ERROR("Tile styler: the scene's document cannot be taken up (%s)\n", error.what());
        ok = false;
    }
    for (const auto& style : scene->getStyles())
    {
        if (!style)
            continue;
        std::unique_ptr<StyleBuilder> builder = style->createBuilder();
        // A style that offers no builder gets no entry, so findBuilder returns null for it and its
        // rules are skipped without counting as failed.
        if (builder)
            builders[style->getName()] = std::move(builder);
    }
    return ok;
}

StyleBuilder* TileStyler::findBuilder(const std::string& styleName) const
{
    const auto found = builders.find(styleName);
    if (found == builders.end())
        return nullptr;
    return found->second.get();
}

std::unique_ptr<Tile> TileStyler::build(TileID tileId, const TileData& data, const TileSource& source)
{
    auto tile = std::make_unique<Tile>(tileId, source.getId(), source.getGeneration());
    tile->initGeometry(uint32_t(scene->getStyles().size()));
    filterContext->setZoom(double(tileId.s));
    failedRules = 0;

    for (auto& entry : builders)
        entry.second->setup(*tile);

    for (const DataLayer& layer : scene->getLayers())
    {
        if (layer.source() != source.getName())
            continue;
        const std::vector<std::string>& collections = layer.collections();
        for (const TileDataLayer& dataLayer : data.layers)
        {
            // A data layer without a name is accepted for any collection; a named one has to be
            // listed by the scene's layer.
            if (!dataLayer.name.empty() &&
                std::find(collections.begin(), collections.end(), dataLayer.name) == collections.end())
                continue;
            for (const TileDataFeature& feature : dataLayer.features)
                applyLayer(feature, layer);
        }
    }

    for (auto& entry : builders)
    {
        // Stays null when the builder throws: the style's slot is then set to an empty mesh, and
        // the other styles keep theirs.
        std::unique_ptr<StyledMesh> mesh;
        try
        {
            mesh = entry.second->build();
        }
        catch (const std::exception& error)
        {
            LOG_ERROR("Tile %d %d %d: the mesh of style %s is left out (%s)\n", tileId.x, tileId.y, int(tileId.z),
                      entry.first.c_str(), error.what());
        }
        tile->setMesh(entry.second->style(), std::move(mesh));
    }
    if (failedRules > 0)
    {
        LOG_WARNING("Tile %d %d %d: %zu draw rules could not be applied and were left out\n", tileId.x, tileId.y,
                    int(tileId.z), failedRules);
    }
    return tile;
}

void TileStyler::applyLayer(const TileDataFeature& feature, const DataLayer& layer)
{
    bool matched = false;
    try
    {
        matched = matcher.match(feature, layer, *filterContext);
    }
    catch (const std::exception&)
    {
        // A throw while matching counts as one failure, however many rules the layer would have
        // yielded, and the feature still goes on to the next layer.
        ++failedRules;
        return;
    }
    if (!matched)
        return;

    for (DrawRule& rule : matcher.getRules())
    {
        // The builders this rule reached, so that a failure takes the feature out of both again.
        StyleBuilder* reached[2] = {nullptr, nullptr};
        try
        {
            StyleBuilder* builder = findBuilder(rule.getStyleName());
            if (!builder)
                continue;
            // The defaults go in before evaluation, so that evaluateRule sees the completed rule.
            builder->style().applyDefaultDrawRule(rule);
            if (!matcher.evaluateRule(rule, *filterContext))
                continue;

            // An outline style given by stops, a function or a value that is not text names no
            // style: the rule is drawn without an outline.
            const DrawParam& outline = rule.findParameter(DrawParamKey::outline_style);
            if (outline.value.is<std::string>())
            {
                StyleBuilder* outlineBuilder = findBuilder(outline.value.get_unchecked<std::string>());
                if (outlineBuilder)
                {
                    // The mark is set before the builder is entered in reached, so the handler
                    // below rolls back only builders marked for this rule. If the outline was
                    // added and the rule's own style then throws, the outline builder is rolled
                    // back as well.
                    outlineBuilder->mark();
                    reached[0] = outlineBuilder;
                    rule.isOutline = true;
                    outlineBuilder->addFeature(feature, rule);
                    rule.isOutline = false;
                }
            }
            builder->mark();
            reached[1] = builder;
            builder->addFeature(feature, rule);
        }
        catch (const std::exception&)
        {
            // The throw may have come from the outline's addFeature, which skips the reset above.
            rule.isOutline = false;
            for (StyleBuilder* builder : reached)
            {
                if (builder)
                    builder->dropSinceMark();
            }
            ++failedRules;
        }
    }
}

} // namespace MapEngine
