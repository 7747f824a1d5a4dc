#pragma once

// The map engine's view of OpenGL: the project's loader. The engine checks no GL errors.
#include <glad/gl.h>

// Formats of the compatibility profile that texture settings may still name; core GL rejects them
// at upload, but their pixel sizes are known.
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif
#ifndef GL_LUMINANCE_ALPHA
#define GL_LUMINANCE_ALPHA 0x190A
#endif
