/*
 * Builds a GL program from two shader texts and sends it uniforms while skipping calls that would
 * change nothing. SetUniform resolves a name through the locations map, then either passes a
 * number to a typed setter, which asks UpdateSlot whether GL needs the call, or queues a texture.
 * BindTextures later gives the queued textures their units and sets the samplers through the same
 * cache. The cache describes this program only, so Bind has to come before the setters and before
 * BindTextures, and uniforms set past these methods would make it stale.
 */
#include "render/gl/shader.h"

#include "core/memory.h"

#include <cstring>
#include <utility>

namespace
{
// Reads and logs an info log of the given length through the matching GL query.
template <typename ReadLog>
void LogInfoLog(GLint length, ReadLog readLog)
{
    if (length < 0)
        length = 0;
    // One byte more than the reported length, so that even a length of 0 leaves room for the
    // terminator and the failure is still logged, with an empty text.
    MemBlock<char[]> text = MemNewArray<char>(int64_t{length} + 1);
    if (!text)
        return;
    readLog(length + 1, text.get());
    LOG_ERROR("Shader compilation error %s\n", text.get());
}
} // namespace

bool CheckShaderCompileStatus(GLuint shader, GLenum status)
{
    // Starts as false because a refused query leaves the variable untouched; an invalid name then
    // counts as a failure.
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, status, &ok);
    if (ok)
        return true;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    LogInfoLog(length, [shader](GLsizei size, char* text) { glGetShaderInfoLog(shader, size, nullptr, text); });
    return false;
}

bool CheckProgramLinkStatus(GLuint program, GLenum status)
{
    GLint ok = GL_FALSE;
    glGetProgramiv(program, status, &ok);
    if (ok)
        return true;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // Program logs need their own GL query, so the lambda supplies it and LogInfoLog keeps the
    // buffer handling common to both.
    LogInfoLog(length, [program](GLsizei size, char* text) { glGetProgramInfoLog(program, size, nullptr, text); });
    return false;
}

Shader::Shader() : uniformCache(MemNewArray<UniformSlot>(kUniformSlotCount)) {}

Shader::Shader(Shader&& other) noexcept
    : program(std::exchange(other.program, 0)), uniformCache(std::move(other.uniformCache)),
      samplers(std::move(other.samplers)), locations(std::move(other.locations))
{
}

Shader& Shader::operator=(Shader&& other) noexcept
{
    // After the swap the source holds this object's former program, which is still alive in GL
    // until Destroy is called on the source.
    std::swap(program, other.program);
    std::swap(uniformCache, other.uniformCache);
    std::swap(samplers, other.samplers);
    std::swap(locations, other.locations);
    return *this;
}

// Overwrites program without deleting the old one, so a loaded shader must go through Destroy
// first or its GL name is lost.
void Shader::Load(const char* vertexText, const char* fragmentText)
{
    // A program loaded again (after Destroy) has new locations and fresh uniform values.
    locations.clear();
    samplers.clear();
    // Zero bytes mean ESlotType::Empty, a type no setter passes, so the first value for each
    // location is sent even when it is 0.
    if (uniformCache)
        std::memset(uniformCache.get(), 0, sizeof(UniformSlot) * kUniformSlotCount);
    GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    program = glCreateProgram();

    // The null length array makes GL read each text up to its terminator.
    GL_CHECK(glShaderSource(vertexShader, 1, &vertexText, nullptr));
    GL_CHECK(glShaderSource(fragmentShader, 1, &fragmentText, nullptr));
    GL_CHECK(glCompileShader(vertexShader));
    GL_CHECK(glCompileShader(fragmentShader));
    // The result is not used: linking goes ahead, and a bad shader shows up again in the link log.
    CheckShaderCompileStatus(vertexShader, GL_COMPILE_STATUS);
    CheckShaderCompileStatus(fragmentShader, GL_COMPILE_STATUS);

    GL_CHECK(glAttachShader(program, vertexShader));
    GL_CHECK(glAttachShader(program, fragmentShader));
    GL_CHECK(glLinkProgram(program));
    CheckProgramLinkStatus(program, GL_LINK_STATUS);

    // Both are still attached, so GL only marks them for deletion and frees them along with the
    // program.
    GL_CHECK(glDeleteShader(vertexShader));
    GL_CHECK(glDeleteShader(fragmentShader));
}

void Shader::Destroy(RenderState& renderState)
{
    if (program == 0)
        return;
    GL_CHECK(glDeleteProgram(program));
    // The state tracker is told while the name is still known, since GL may give the same name to
    // a later program.
    renderState.OnProgramDeleted(program);
    program = 0;
}

void Shader::Bind(RenderState& renderState) { renderState.UseProgram(program); }

// Compares raw bits and the type. A second SetFloat(5, 1.0f) returns false and no GL call follows;
// SetInt at location 5 returns true whatever the bits, since the type differs. 0.0 and -0.0 count
// as different, while a NaN with the same bits counts as unchanged. The size may be at most the 16
// bytes of a slot, which a vec4 fills.
bool Shader::UpdateSlot(int32_t location, ESlotType type, const void* value, size_t size)
{
    if (location < 0 || location >= kUniformSlotCount || !uniformCache)
    {
        // -1 is what GL answers for a name the program lacks, and GL would ignore it too.
        if (location != -1)
            LOG_ERROR("Uniform location %d is outside 0 to %d, value not set\n", location, kUniformSlotCount - 1);
        return false;
    }
    UniformSlot& slot = uniformCache[location];
    if (slot.type == type && std::memcmp(slot.value, value, size) == 0)
        return false;
    slot.type = type;
    std::memset(slot.value, 0, sizeof(slot.value));
    std::memcpy(slot.value, value, size);
    return true;
}

void Shader::SetFloat(int32_t location, float value)
{
    // The value is recorded for this program but glUniform acts on the one in use; with another
    // bound, the cache would hold a value this program never received.
    if (UpdateSlot(location, ESlotType::Float, &value, sizeof(value)))
        GL_CHECK(glUniform1f(location, value));
}

void Shader::SetVec2(int32_t location, const glm::vec2& value)
{
    const float bits[2] = {value.x, value.y};
    if (UpdateSlot(location, ESlotType::Vec2, bits, sizeof(bits)))
        GL_CHECK(glUniform2f(location, value.x, value.y));
}

void Shader::SetVec3(int32_t location, const glm::vec3& value)
{
    const float bits[3] = {value.x, value.y, value.z};
    if (UpdateSlot(location, ESlotType::Vec3, bits, sizeof(bits)))
        GL_CHECK(glUniform3f(location, value.x, value.y, value.z));
}

void Shader::SetVec4(int32_t location, const glm::vec4& value)
{
    const float bits[4] = {value.x, value.y, value.z, value.w};
    if (UpdateSlot(location, ESlotType::Vec4, bits, sizeof(bits)))
        GL_CHECK(glUniform4f(location, value.x, value.y, value.z, value.w));
}

void Shader::SetInt(int32_t location, int32_t value)
{
    if (UpdateSlot(location, ESlotType::Int, &value, sizeof(value)))
        GL_CHECK(glUniform1i(location, value));
}

void Shader::AddTexture(int32_t location, const Texture& texture)
{
    // Compared by address, so repeating the same SetUniform calls before a draw does not lengthen
    // the queue. The pointers must stay valid until BindTextures.
    for (const SamplerEntry& entry : samplers)
    {
        if (entry.texture == &texture)
            return;
    }
    samplers.push_back({location, &texture});
}

void Shader::BindTextures(RenderState& renderState)
{
    for (size_t i = 0; i < samplers.size(); ++i)
    {
        // The unit is the position in the queue: the third texture queued gets unit 2. A sampler
        // the program lacks (location -1) still takes up a unit, and SetInt then ignores it.
        auto unit = static_cast<int32_t>(i);
        if (unit >= RenderState::kTextureUnitCount)
        {
            LOG_ERROR("Sampler %d has no texture unit, only %d exist\n", unit, RenderState::kTextureUnitCount);
            continue;
        }
        samplers[i].texture->Bind(renderState, unit);
        SetInt(samplers[i].location, unit);
    }
    // Emptied after each use, so textures have to be queued again before the next BindTextures.
    samplers.clear();
}

int32_t Shader::GetLocation(const char* name)
{
    auto found = locations.find(name);
    if (found != locations.end())
        return found->second;
    GLint location = glGetUniformLocation(program, name);
    // A -1 is stored as well, so a name the program lacks costs one GL query and not one per
    // frame. Entries hold until the next Load.
    locations.emplace(name, location);
    return location;
}

void Shader::SetUniform(RenderState&, const char* name, const Texture& texture)
{
    AddTexture(GetLocation(name), texture);
}

void Shader::SetUniform(RenderState&, const char* name, const glm::vec3& value) { SetVec3(GetLocation(name), value); }

void Shader::SetUniform(RenderState&, const char* name, const glm::vec4& value) { SetVec4(GetLocation(name), value); }

void Shader::SetUniform(RenderState&, const char* name, const glm::vec2& value) { SetVec2(GetLocation(name), value); }

// The argument's type picks the GL call: a literal 1 goes to glUniform1i, which GL rejects for a
// float uniform, so floats need 1.0f.
void Shader::SetUniform(RenderState&, const char* name, float value) { SetFloat(GetLocation(name), value); }

void Shader::SetUniform(RenderState&, const char* name, int32_t value) { SetInt(GetLocation(name), value); }
