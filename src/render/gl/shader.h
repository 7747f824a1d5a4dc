#pragma once

#include "core/memory.h"
#include "render/gl/render_state.h"
#include "render/gl/texture.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Logs the info log as a shader compilation error when the status is false; returns the status.
bool CheckShaderCompileStatus(GLuint shader, GLenum status);
bool CheckProgramLinkStatus(GLuint program, GLenum status);

// One linked program of a vertex and a fragment shader, with a cache of the uniform values last
// sent to locations 0 to 63, the textures queued for its samplers and the uniform locations by name.
// Destroy deletes the program, the destructor only the cache; Load again starts a fresh cache.
class Shader
{
public:
    static constexpr int32_t kUniformSlotCount = 64;

    Shader();
    // Move-only: a copy would delete the same program a second time. A move hands the program
    // and its caches over and leaves the source without any; a move assignment swaps.
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    Shader(Shader&& other) noexcept;
    Shader& operator=(Shader&& other) noexcept;

    // Failures to compile or link are logged; the program is kept either way.
    void Load(const char* vertexText, const char* fragmentText);
    void Destroy(RenderState& renderState);
    void Bind(RenderState& renderState);

    // Act on the program in use. A location outside the cache is refused (-1, GL's "no such
    // uniform", silently; any other one with a log line).
    void SetFloat(int32_t location, float value);
    void SetVec2(int32_t location, const glm::vec2& value);
    void SetVec3(int32_t location, const glm::vec3& value);
    void SetVec4(int32_t location, const glm::vec4& value);
    void SetInt(int32_t location, int32_t value);

    // Queues a texture for the next BindTextures; a texture already queued keeps its location.
    void AddTexture(int32_t location, const Texture& texture);
    // Binds the queued textures to units 0, 1, ... and points their samplers there; empties the queue.
    void BindTextures(RenderState& renderState);

    void SetUniform(RenderState& renderState, const char* name, const Texture& texture);
    void SetUniform(RenderState& renderState, const char* name, const glm::vec3& value);
    void SetUniform(RenderState& renderState, const char* name, const glm::vec4& value);
    void SetUniform(RenderState& renderState, const char* name, const glm::vec2& value);
    void SetUniform(RenderState& renderState, const char* name, float value);
    void SetUniform(RenderState& renderState, const char* name, int32_t value);

    GLuint program = 0;

private:
    enum class ESlotType : int32_t
    {
        Empty = 0,
        Float = 1,
        Vec2 = 2,
        Vec3 = 3,
        Int = 4,
        Vec4 = 5,
    };
    struct UniformSlot
    {
        ESlotType type;
        unsigned char value[16];
    };
    struct SamplerEntry
    {
        int32_t location;
        const Texture* texture;
    };

    // True when the call must be issued: the slot did not hold these exact bits of this type.
    bool UpdateSlot(int32_t location, ESlotType type, const void* value, size_t size);
    int32_t GetLocation(const char* name);

    // Null when the block could not be had: every uniform call then reaches GL.
    MemBlock<UniformSlot[]> uniformCache;
    std::vector<SamplerEntry> samplers;
    std::unordered_map<std::string, int32_t> locations;
};
