#pragma once

#include "map/engine/gl.h"
#include "map/engine/uniform_value.h"

#include <map>
#include <string>
#include <vector>

namespace MapEngine
{

class GLStateCache;

// One GL program of a style, built at its first use from two complete source texts. Compiled
// shaders are shared by text through the state cache; attribute locations and the last value of
// each uniform are cached here, so an unchanged uniform costs no GL call. A failed compile or
// link leaves the program 0 for good: use returns false and setUniform sends nothing.
// Threads: main thread with the engine's context current, except the destructor, which only
// queues the program name with the state cache it was built with (that cache must outlive it).
class ShaderProgram
{
public:
    ShaderProgram() = default;
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Fixed before the first use.
    void setSources(std::string vertex, std::string fragment);
    void setDescription(std::string text) { description = std::move(text); }
    const std::string& getDescription() const { return description; }
    const std::string& getVertexSource() const { return vertexSource; }
    const std::string& getFragmentSource() const { return fragmentSource; }

    // Looks the text up in the cache of its type first; a cached 0 is an earlier failure.
    static GLuint compileShader(GLStateCache& cache, const std::string& source, GLenum type);
    static GLuint link(GLuint first, GLuint second);

    bool build(GLStateCache& cache);
    bool use(GLStateCache& cache);
    GLint getAttribLocation(const std::string& name);
    GLuint getGlProgram() const { return program; }

    void setUniformi(GLStateCache& cache, UniformLocation& location, int value);
    void setUniformf(GLStateCache& cache, UniformLocation& location, float value);
    void setUniformf(GLStateCache& cache, UniformLocation& location, float x, float y);
    void setUniformf(GLStateCache& cache, UniformLocation& location, float x, float y, float z);
    void setUniformf(GLStateCache& cache, UniformLocation& location, float x, float y, float z, float w);
    void setUniformf(GLStateCache& cache, UniformLocation& location, const glm::vec2& value);
    void setUniformf(GLStateCache& cache, UniformLocation& location, const glm::vec3& value);
    void setUniformf(GLStateCache& cache, UniformLocation& location, const glm::vec4& value);
    void setUniformMatrix3f(GLStateCache& cache, UniformLocation& location, const glm::mat3& value);
    void setUniformMatrix4f(GLStateCache& cache, UniformLocation& location, const glm::mat4& value);
    void setUniformf(GLStateCache& cache, UniformLocation& location, const std::vector<float>& value);
    void setUniformf(GLStateCache& cache, UniformLocation& location, const std::vector<glm::vec2>& value);
    void setUniformf(GLStateCache& cache, UniformLocation& location, const std::vector<glm::vec3>& value);
    void setUniformi(GLStateCache& cache, UniformLocation& location, const UniformTextureList& value);

private:
    // The location to send to, or -1 when nothing must be sent (no program, absent, unchanged).
    GLint prepareUniform(GLStateCache& cache, UniformLocation& location, const UniformValue& value);

    GLuint program = 0;
    GLuint fragmentShader = 0;
    GLuint vertexShader = 0;
    std::map<std::string, GLint> attribLocations;
    std::map<GLint, UniformValue> uniformCache;
    std::string fragmentSource;
    std::string vertexSource;
    std::string description;
    bool needsBuild = true;
    GLStateCache* stateCache = nullptr;
};

} // namespace MapEngine
