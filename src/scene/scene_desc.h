/*
 * Describes a scene as a tree of value types: layers with their conditions and mesh options, the
 * map rectangle, terrain, sky and render settings. A SERIALIZABLE_FIELD line ties a member to the
 * key that scene files hold and to its starting value, so changing a key cuts off existing files.
 * Members declared without the macro are window state. TilerState copies a whole description and
 * builds one TilerLayer for each entry of layers, while ToRenderSettings and ToSkyParameters copy
 * the render and sky parts into the renderer's types.
 */
#pragma once

#include "core/serializable.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <string>
#include <vector>

// One scene as the user edits it and as scene files hold it.
class SceneDesc : public Serializable
{
public:
    // Used by both layers and terrain. Left at its defaults it is black, emits nothing and has
    // zero metallic and roughness.
    class MaterialDesc : public Serializable
    {
    public:
        MaterialDesc() = default;
        MaterialDesc(const glm::vec3& albedo, const glm::vec3& emission, float metallic, float roughness);

        SERIALIZABLE_FIELD(glm::vec3, albedo, "albedo", 0.0f, 0.0f, 0.0f);
        SERIALIZABLE_FIELD(glm::vec3, emission, "emission", 0.0f, 0.0f, 0.0f);
        SERIALIZABLE_FIELD(float, metallic, "metallic", 0.0f);
        SERIALIZABLE_FIELD(float, roughness, "roughness", 0.0f);
    };

    class LayerDesc : public Serializable
    {
    public:
        class BuilderOptionsDesc : public Serializable
        {
        public:
            // The key is spelled without the s of offset; scene files rely on it.
            SERIALIZABLE_FIELD(float, heightOffset, "height_offet", 0.0f);
            SERIALIZABLE_FIELD(float, heightExtrusion, "height_extrusion", 0.0f);
            SERIALIZABLE_FIELD(float, heightExtraHeight, "height_extra_height", 0.0f);
            SERIALIZABLE_FIELD(float, minHeight, "min_height", 0.0f);
            SERIALIZABLE_FIELD(float, width, "width", 1.0f);
            SERIALIZABLE_FIELD(float, scale, "scale", 4.0f);
            SERIALIZABLE_FIELD(bool, extrude, "extrude", true);
        };

        // One row of a layer's condition lists; MatcherFromDesc turns it into one leaf of the
        // layer's condition tree.
        class MatcherDesc : public Serializable
        {
        public:
            SERIALIZABLE_FIELD(std::string, key, "key");
            SERIALIZABLE_FIELD(std::string, equals, "equals");
            SERIALIZABLE_FIELD(std::string, regex, "regex");
            SERIALIZABLE_FIELD(std::string, type, "type");
            SERIALIZABLE_FIELD(int, rangeMin, "range_min", 0);
            SERIALIZABLE_FIELD(int, rangeMax, "range_max", 0);

            // Matcher window state, not saved.
            std::string typeName;
            int typeIndex = -1;
        };

        SERIALIZABLE_FIELD(MaterialDesc, material, "material");
        // The three lists are joined by "and": a feature has to satisfy the All, None and Any
        // groups together.
        SERIALIZABLE_FIELD(std::vector<MatcherDesc>, matchersAll, "matchers_all");
        SERIALIZABLE_FIELD(std::vector<MatcherDesc>, matchersNone, "matchers_none");
        SERIALIZABLE_FIELD(std::vector<MatcherDesc>, matchersAny, "matchers_any");
        SERIALIZABLE_FIELD(std::string, name, "name", "layer");
        // Compared exactly with the names in TilerState::dataSources. The default must stay equal
        // to kNextzenSourceName, or a new layer would refer to no built-in source.
        SERIALIZABLE_FIELD(std::string, source, "source", "nextzen-v1-mvt");
        SERIALIZABLE_FIELD(std::string, layerKind, "layer_kind", "earth");
        // Read by BuilderTypeFromString, where case counts: "polygon" would give
        // EBuilderType::None.
        SERIALIZABLE_FIELD(std::string, builderType, "builder_type", "Polygon");
        SERIALIZABLE_FIELD(BuilderOptionsDesc, builderOptions, "builder_options");

        // Matcher window state, not saved: the condition kind chosen for the next addition.
        int newMatcherTypeAny = 0;
        int newMatcherTypeAll = 0;
        int newMatcherTypeNone = 0;
    };

    class MapSelectionDesc : public Serializable
    {
    public:
        // Longitude in x, latitude in y, in degrees. At zoom 14 the default corners fall at
        // columns 4823.26 and 4824.15, so even this small area touches two tile columns.
        SERIALIZABLE_FIELD(glm::vec2, min, "min", -74.02007f, 40.699898f);
        SERIALIZABLE_FIELD(glm::vec2, max, "max", -74.0007f, 40.713707f);
        // Not bounded here; the Mercator helpers clamp it to 0 through 30 when they count tiles.
        SERIALIZABLE_FIELD(int, zoom, "zoom", 14);
    };

    class TerrainDesc : public Serializable
    {
    public:
        // While false, TilerState::GetTerrainSourceName returns an empty name.
        SERIALIZABLE_FIELD(bool, enabled, "enabled", false);
        SERIALIZABLE_FIELD(bool, includeBase, "include_base", true);
        // The values follow the order of MaterialDesc's constructor: white albedo, no emission,
        // metallic 0, roughness 1.
        SERIALIZABLE_FIELD(MaterialDesc, material, "material", glm::vec3(1.0f), glm::vec3(0.0f), 0.0f, 1.0f);
        SERIALIZABLE_FIELD(float, extrusion, "extrusion", 0.0f);
    };

    class SkyDesc : public Serializable
    {
    public:
        SERIALIZABLE_FIELD(glm::vec3, skyColor0, "sky_color_0", 1.0f, 1.0f, 1.0f);
        SERIALIZABLE_FIELD(glm::vec3, skyColor1, "sky_color_1", 0.63f, 0.89f, 1.0f);
        SERIALIZABLE_FIELD(glm::vec3, sunColor, "sun_color", 1.0f, 1.0f, 1.0f);
        SERIALIZABLE_FIELD(float, sunRadii, "sun_radii", 15.0f);
        SERIALIZABLE_FIELD(float, sunIntensity, "sun_intensity", 2.5f);
        SERIALIZABLE_FIELD(float, skyIntensity, "sky_intensity", 0.5f);
        SERIALIZABLE_FIELD(float, skyHorizonBlend, "sky_horizon_blend", 0.4f);
        SERIALIZABLE_FIELD(float, sunAltitude, "sun_altitude", 10.0f);
        SERIALIZABLE_FIELD(float, sunAzimuth, "sun_azimuth", 15.0f);
    };

    class RenderSettingsDesc : public Serializable
    {
    public:
        // ToRenderSettings does not carry this field, focalDistance or fov.
        SERIALIZABLE_FIELD(float, aperture, "aperture", 0.0f);
        SERIALIZABLE_FIELD(float, focalDistance, "focal_distance", 0.1f);
        SERIALIZABLE_FIELD(float, fov, "fov", 60.0f);
        SERIALIZABLE_FIELD(int, maxDepth, "max_depth", 2);
        SERIALIZABLE_FIELD(int, sampleCount, "sample_count", 64);
        SERIALIZABLE_FIELD(glm::vec2, tiles, "tiles", 8.0f, 4.0f);
        SERIALIZABLE_FIELD(glm::vec2, resolution, "resolution", 800.0f, 600.0f);
    };

    // Order matters: a layer's position here becomes its TilerLayer::index.
    SERIALIZABLE_FIELD(std::vector<LayerDesc>, layers, "layers");
    SERIALIZABLE_FIELD(MapSelectionDesc, selection, "selection");
    SERIALIZABLE_FIELD(TerrainDesc, terrain, "terrain");
    SERIALIZABLE_FIELD(SkyDesc, sky, "sky");
    SERIALIZABLE_FIELD(RenderSettingsDesc, renderSettings, "render_settings");
};
