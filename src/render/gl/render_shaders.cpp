#include "render/gl/render_shaders.h"

// The order of the pieces is the order of the GLSL text: no sorting.
// clang-format off
// Adjacent literals join at compile time: every text is the shared header (version and
// precision) followed by the pieces the program needs. The programs that trace the scene take the
// constants they share with the C++ side first (defines.glsl.inc, written at build time).
const char* const kQuadVertexShaderText =
#include "render/gl/shaders/header.glsl.inc"
#include "render/gl/shaders/quad.vert.inc"
    ;

const char* const kPathTraceFragmentShaderText =
#include "render/gl/shaders/header.glsl.inc"
#include "render/gl/shaders/defines.glsl.inc"
#include "render/gl/shaders/common.glsl.inc"
#include "render/gl/shaders/box_slab.glsl.inc"
#include "render/gl/shaders/scene.glsl.inc"
#include "render/gl/shaders/path_trace.frag.inc"
    ;

const char* const kAlbedoFragmentShaderText =
#include "render/gl/shaders/header.glsl.inc"
#include "render/gl/shaders/defines.glsl.inc"
#include "render/gl/shaders/common.glsl.inc"
#include "render/gl/shaders/box_slab.glsl.inc"
#include "render/gl/shaders/scene.glsl.inc"
#include "render/gl/shaders/albedo.frag.inc"
    ;

const char* const kGuideFragmentShaderText =
#include "render/gl/shaders/header.glsl.inc"
#include "render/gl/shaders/defines.glsl.inc"
#include "render/gl/shaders/common.glsl.inc"
#include "render/gl/shaders/box_slab.glsl.inc"
#include "render/gl/shaders/scene.glsl.inc"
#include "render/gl/shaders/guide.frag.inc"
    ;

const char* const kBlitFragmentShaderText =
#include "render/gl/shaders/header.glsl.inc"
#include "render/gl/shaders/blit.frag.inc"
    ;

const char* const kToneMapFragmentShaderText =
#include "render/gl/shaders/header.glsl.inc"
#include "render/gl/shaders/common.glsl.inc"
#include "render/gl/shaders/tone_map.frag.inc"
    ;

const char* const kBoxSlabShaderText =
#include "render/gl/shaders/header.glsl.inc"
#include "render/gl/shaders/box_slab.glsl.inc"
    ;
// clang-format on

void SetSkyUniforms(RenderState& renderState, Shader& shader, const SkyParameters& sky)
{
    const SkyParameters bounded = BoundSky(sky);
    shader.SetUniform(renderState, "skyColor0", bounded.skyColor0);
    shader.SetUniform(renderState, "skyColor1", bounded.skyColor1);
    shader.SetUniform(renderState, "sunColor", bounded.sunColor);
    shader.SetUniform(renderState, "skyIntensity", bounded.skyIntensity);
    shader.SetUniform(renderState, "skyHorizonBlend", bounded.skyHorizonBlend);
    shader.SetUniform(renderState, "sunIntensity", bounded.sunIntensity);
    shader.SetUniform(renderState, "sunAltitude", bounded.sunAltitude);
    shader.SetUniform(renderState, "sunAzimuth", bounded.sunAzimuth);
    shader.SetUniform(renderState, "sunRadii", bounded.sunRadii);
}
