/*
 * Compiles, links and feeds one GL program, putting off all GL work until it is needed. setSources
 * only marks the program for building; use and the uniform setters build it on demand through
 * compileShader and link. Every setter passes through prepareUniform, which binds the program,
 * finds the location and filters out repeated values, so the setter itself only picks the matching
 * GL call.
 */
#include "map/engine/shader_program.h"

#include "map/engine/gl_state_cache.h"

#include <glm/gtc/type_ptr.hpp>

namespace MapEngine
{

ShaderProgram::~ShaderProgram()
{
    // stateCache is set only by a successful build, so an object that was never built queues
    // nothing. The shaders are left alone because the cache's maps still hold them for other
    // programs with the same text.
    if (stateCache != nullptr && program != 0)
        stateCache->queueProgramDeletion(program);
}

void ShaderProgram::setSources(std::string vertex, std::string fragment)
{
    vertexSource = std::move(vertex);
    fragmentSource = std::move(fragment);
    needsBuild = true;
}

GLuint ShaderProgram::compileShader(GLStateCache& cache, const std::string& source, GLenum type)
{
    auto& shaders = type == GL_VERTEX_SHADER ? cache.vertexShaders : cache.fragmentShaders;
    // One emplace both looks the text up and reserves its entry with 0. If the compile fails, that
    // 0 stays and the same text is not compiled again.
    auto inserted = shaders.emplace(source, 0u);
    if (!inserted.second)
        return inserted.first->second;

    GLuint shader = glCreateShader(type);
    const GLchar* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE)
    {
        glDeleteShader(shader);
        return 0;
    }
    inserted.first->second = shader;
    return shader;
}

// Returns 0 on failure after deleting the program. The shaders are not deleted in either case,
// since they belong to the cache.
GLuint ShaderProgram::link(GLuint first, GLuint second)
{
    GLuint linked = glCreateProgram();
    glAttachShader(linked, first);
    glAttachShader(linked, second);
    glLinkProgram(linked);
    GLint status = GL_FALSE;
    glGetProgramiv(linked, GL_LINK_STATUS, &status);
    if (status != GL_TRUE)
    {
        glDeleteProgram(linked);
        return 0;
    }
    return linked;
}

bool ShaderProgram::build(GLStateCache& cache)
{
    // Never retried: a failed program stays 0.
    needsBuild = false;
    GLuint vertex = compileShader(cache, vertexSource, GL_VERTEX_SHADER);
    if (vertex == 0)
        return false;
    GLuint fragment = compileShader(cache, fragmentSource, GL_FRAGMENT_SHADER);
    if (fragment == 0)
        return false;
    GLuint linked = link(fragment, vertex);
    if (linked == 0)
        return false;
    // The members change only after compiling and linking have both succeeded. Attribute locations
    // are valid for one linked program only, so those cached earlier are dropped.
    program = linked;
    vertexShader = vertex;
    fragmentShader = fragment;
    attribLocations.clear();
    stateCache = &cache;
    return true;
}

bool ShaderProgram::use(GLStateCache& cache)
{
    if (needsBuild)
        build(cache);
    // Tests program rather than the result of build, so the same check also covers later calls
    // after a failed attempt.
    if (program == 0)
        return false;
    cache.useProgram(program);
    return true;
}

// Does not build on demand, unlike prepareUniform, so use has to succeed first. The -1 of an
// absent attribute is cached as well, which saves asking GL again.
GLint ShaderProgram::getAttribLocation(const std::string& name)
{
    auto found = attribLocations.find(name);
    if (found != attribLocations.end())
        return found->second;
    GLint location = glGetAttribLocation(program, name.c_str());
    attribLocations.emplace(name, location);
    return location;
}

// Any result of 0 or more obliges the caller to send the value at once, because it is already
// recorded as sent. Setting 0.5 twice in a row gives the location the first time and -1 the
// second.
GLint ShaderProgram::prepareUniform(GLStateCache& cache, UniformLocation& location, const UniformValue& value)
{
    if (needsBuild)
        build(cache);
    if (program == 0)
        return -1;
    // The glUniform calls act on the current program, so it is bound before any location is handed
    // back.
    cache.useProgram(program);
    // -2 means not looked up yet. The answer, including -1 for an absent uniform, is stored in the
    // caller's UniformLocation, so such an object must not be shared between programs.
    if (location.location == -2)
        location.location = glGetUniformLocation(program, location.name.c_str());
    if (location.location < 0)
        return -1;
    UniformValue& cached = uniformCache[location.location];
    if (cached == value)
        return -1;
    // Recorded before the GL call is made; a setter that then skipped its call would leave this
    // cache out of step with GL.
    cached = value;
    return location.location;
}

void ShaderProgram::setUniformi(GLStateCache& cache, UniformLocation& location, int value)
{
    GLint where = prepareUniform(cache, location, value);
    if (where >= 0)
        glUniform1i(where, value);
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, float value)
{
    GLint where = prepareUniform(cache, location, value);
    if (where >= 0)
        glUniform1f(where, value);
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, float x, float y)
{
    // The overloads taking separate components forward to the vector ones, so both forms compare
    // against the same kind of cached value.
    setUniformf(cache, location, glm::vec2(x, y));
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, float x, float y, float z)
{
    setUniformf(cache, location, glm::vec3(x, y, z));
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, float x, float y, float z, float w)
{
    setUniformf(cache, location, glm::vec4(x, y, z, w));
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, const glm::vec2& value)
{
    GLint where = prepareUniform(cache, location, value);
    if (where >= 0)
        glUniform2f(where, value.x, value.y);
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, const glm::vec3& value)
{
    GLint where = prepareUniform(cache, location, value);
    if (where >= 0)
        glUniform3f(where, value.x, value.y, value.z);
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, const glm::vec4& value)
{
    GLint where = prepareUniform(cache, location, value);
    if (where >= 0)
        glUniform4f(where, value.x, value.y, value.z, value.w);
}

void ShaderProgram::setUniformMatrix3f(GLStateCache& cache, UniformLocation& location, const glm::mat3& value)
{
    GLint where = prepareUniform(cache, location, value);
    // glm stores matrices by column, as GL expects, hence no transpose.
    if (where >= 0)
        glUniformMatrix3fv(where, 1, GL_FALSE, glm::value_ptr(value));
}

void ShaderProgram::setUniformMatrix4f(GLStateCache& cache, UniformLocation& location, const glm::mat4& value)
{
    GLint where = prepareUniform(cache, location, value);
    if (where >= 0)
        glUniformMatrix4fv(where, 1, GL_FALSE, glm::value_ptr(value));
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, const std::vector<float>& value)
{
    GLint where = prepareUniform(cache, location, value);
    if (where >= 0)
        glUniform1fv(where, GLsizei(value.size()), value.data());
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, const std::vector<glm::vec2>& value)
{
    GLint where = prepareUniform(cache, location, value);
    // The count is in vectors, not floats: three vec2 give a count of 3 and six floats are read.
    // The cast relies on glm::vec2 being two adjacent floats.
    if (where >= 0)
        glUniform2fv(where, GLsizei(value.size()), reinterpret_cast<const float*>(value.data()));
}

void ShaderProgram::setUniformf(GLStateCache& cache, UniformLocation& location, const std::vector<glm::vec3>& value)
{
    GLint where = prepareUniform(cache, location, value);
    if (where >= 0)
        glUniform3fv(where, GLsizei(value.size()), reinterpret_cast<const float*>(value.data()));
}

void ShaderProgram::setUniformi(GLStateCache& cache, UniformLocation& location, const UniformTextureList& value)
{
    GLint where = prepareUniform(cache, location, value);
    // Sends the texture unit numbers as an integer array, one for each element of a sampler array.
    if (where >= 0)
        glUniform1iv(where, GLsizei(value.units.size()), value.units.data());
}

} // namespace MapEngine
