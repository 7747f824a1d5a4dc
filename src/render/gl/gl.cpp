/*
 * Names GL error codes, fills in the GL function pointers and pins Mesa's libraries in memory. The
 * functions share no state, but LoadGlFunctions must have succeeded before any GL_CHECK can run,
 * because glGetError itself is one of the pointers it resolves.
 */
#include "render/gl/gl.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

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
    // The version comes back packed in one number, 4.6 as 40006, and 0 means failure, so the zero
    // test has to precede the unpacking.
    int version = gladLoadGL(loader);
    if (version == 0)
    {
        LOG_ERROR("OpenGL entry points could not be loaded\n");
        return false;
    }
    LOG_INFO("OpenGL %d.%d loaded\n", GLAD_VERSION_MAJOR(version), GLAD_VERSION_MINOR(version));
    return true;
}

void KeepGlDriversLoaded()
{
    // Paths are gathered first and opened after the walk, so dlopen never runs inside the loader's
    // own iteration.
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* user) {
            const char* path = info->dlpi_name;
            const char* slash = path ? std::strrchr(path, '/') : nullptr;
            const char* name = slash ? slash + 1 : path;
            if (name && (std::strstr(name, "_dri.so") || std::strncmp(name, "libglapi.so", 11) == 0 ||
                         std::strncmp(name, "libGLX_mesa.so", 14) == 0 || std::strncmp(name, "libEGL", 6) == 0 ||
                         std::strncmp(name, "libgallium", 10) == 0))
                static_cast<std::vector<std::string>*>(user)->push_back(path);
            // Zero keeps the walk going; any other value would end it at this module.
            return 0;
        },
        &paths);
    // The returned handles are dropped on purpose: nothing closes them.
    for (const std::string& path : paths)
        dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
