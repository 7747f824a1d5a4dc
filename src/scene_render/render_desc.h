#pragma once

#include "render/render_settings.h"
#include "scene/scene_desc.h"

// The renderer's settings and sky as a scene description holds them, unbounded: the renderer
// bounds what it uses.
RenderSettings ToRenderSettings(const SceneDesc::RenderSettingsDesc& desc);
SkyParameters ToSkyParameters(const SceneDesc::SkyDesc& desc);
