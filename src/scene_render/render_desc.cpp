/*
 * Copies the render and sky parts of a scene description field by field into the renderer's own
 * types, so a new field must be added here as well to reach the renderer.
 */
#include "scene_render/render_desc.h"

RenderSettings ToRenderSettings(const SceneDesc::RenderSettingsDesc& desc)
{
    // Members not assigned below keep the defaults of RenderSettings.
    RenderSettings settings;
    settings.resolution = desc.resolution;
    settings.tiles = desc.tiles;
    settings.sampleCount = desc.sampleCount;
    settings.maxDepth = desc.maxDepth;
    return settings;
}

SkyParameters ToSkyParameters(const SceneDesc::SkyDesc& desc)
{
    SkyParameters sky;
    sky.skyColor0 = desc.skyColor0;
    sky.skyColor1 = desc.skyColor1;
    sky.sunColor = desc.sunColor;
    sky.skyIntensity = desc.skyIntensity;
    sky.skyHorizonBlend = desc.skyHorizonBlend;
    sky.sunIntensity = desc.sunIntensity;
    sky.sunAltitude = desc.sunAltitude;
    sky.sunAzimuth = desc.sunAzimuth;
    sky.sunRadii = desc.sunRadii;
    return sky;
}
