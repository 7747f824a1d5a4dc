#pragma once

// The path tracer's GLSL texts, compiled in from the files of shaders/. Each program is the
// vertex text linked with one of the four fragment texts.
extern const char* const kQuadVertexShaderText;
extern const char* const kPathTraceFragmentShaderText;
extern const char* const kAlbedoFragmentShaderText;
extern const char* const kBlitFragmentShaderText;
extern const char* const kToneMapFragmentShaderText;
