#pragma once

#include "render/gl/render_state.h"
#include "render/gl/shader.h"
#include "render/render_settings.h"

// The path tracer's GLSL texts, compiled in from the files of shaders/. Each program is the
// vertex text linked with one of the four fragment texts.
extern const char* const kQuadVertexShaderText;
extern const char* const kPathTraceFragmentShaderText;
extern const char* const kAlbedoFragmentShaderText;
extern const char* const kBlitFragmentShaderText;
// The first-hit albedo and normal images the denoiser is guided by.
extern const char* const kGuideFragmentShaderText;
extern const char* const kToneMapFragmentShaderText;
// The header and the ray-box rule alone, for a program that checks the rule against the CPU's.
extern const char* const kBoxSlabShaderText;

// The sky and the sun as the tracing programs read them (bounded first, BoundSky), into the shader
// (bound).
void SetSkyUniforms(RenderState& renderState, Shader& shader, const SkyParameters& sky);
