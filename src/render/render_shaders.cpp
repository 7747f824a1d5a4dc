/*
 * Defines the GLSL program sources as constant strings, assembled from shared pieces at compile
 * time. The order of the includes matters: GLSL wants the version line first and declarations
 * ahead of their use, so the header leads and each program's own piece comes last.
 */
#include "render/render_shaders.h"

// Adjacent literals join at compile time: every text is the shared header (version and
// precision) followed by the pieces the program needs.
const char* const kQuadVertexShaderText =
#include "render/shaders/header.glsl.inc"
#include "render/shaders/quad.vert.inc"
    ;

const char* const kPathTraceFragmentShaderText =
#include "render/shaders/header.glsl.inc"
#include "render/shaders/common.glsl.inc"
#include "render/shaders/box_slab.glsl.inc"
#include "render/shaders/scene.glsl.inc"
#include "render/shaders/path_trace.frag.inc"
    ;

const char* const kAlbedoFragmentShaderText =
#include "render/shaders/header.glsl.inc"
#include "render/shaders/common.glsl.inc"
#include "render/shaders/box_slab.glsl.inc"
#include "render/shaders/scene.glsl.inc"
#include "render/shaders/albedo.frag.inc"
    ;

const char* const kGuideFragmentShaderText =
#include "render/shaders/header.glsl.inc"
#include "render/shaders/common.glsl.inc"
#include "render/shaders/box_slab.glsl.inc"
#include "render/shaders/scene.glsl.inc"
#include "render/shaders/guide.frag.inc"
    ;

const char* const kBlitFragmentShaderText =
#include "render/shaders/header.glsl.inc"
#include "render/shaders/blit.frag.inc"
    ;

const char* const kToneMapFragmentShaderText =
#include "render/shaders/header.glsl.inc"
#include "render/shaders/common.glsl.inc"
#include "render/shaders/tone_map.frag.inc"
    ;

// The box rule without the scene pieces. The path-trace, albedo and guide texts include the same
// file, so an edit to it reaches all four.
const char* const kBoxSlabShaderText =
#include "render/shaders/header.glsl.inc"
#include "render/shaders/box_slab.glsl.inc"
    ;
