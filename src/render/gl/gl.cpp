#include "render/gl/gl.h"

const char* GlErrorName(GLenum error)
{
    switch (error)
    {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    default:
        return "unknown error";
    }
}

bool LoadGlFunctions(GLADloadfunc loader)
{
    if (!loader)
    {
        LOG_ERROR("No OpenGL address lookup given\n");
        return false;
    }
    int version = gladLoadGL(loader);
    if (version == 0)
    {
        LOG_ERROR("OpenGL entry points could not be loaded\n");
        return false;
    }
    LOG_INFO("OpenGL %d.%d loaded\n", GLAD_VERSION_MAJOR(version), GLAD_VERSION_MINOR(version));
    return true;
}
