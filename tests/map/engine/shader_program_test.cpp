/*
 * Drives shader programs against a fake GL that records its calls, so the tests can count what
 * really reaches GL. The fixture supplies the fake and the state cache. Setting a uniform makes
 * the program current, looks up the location and sends the value if it differs from the last one.
 * Compile results are remembered, failures included, and destroyed programs wait in the cache
 * until it is flushed.
 */
#include "fake_gl_engine.h"
#include "map/engine/shader_program.h"

#include <limits>

using MapEngine::ShaderProgram;
using MapEngine::UniformLocation;

namespace
{
using ProgramTest = EngineFakeGlTest;

void SetSources(ShaderProgram& program, const char* vertex, const char* fragment)
{
    program.setSources(vertex, fragment);
}
} // namespace

TEST_F(ProgramTest, UniformsReachGlOnlyWhenChanged)
{
    ShaderProgram program;
    SetSources(program, "vertex", "fragment");
    gl.uniformLocations["u_scale"] = 3;
    UniformLocation scale("u_scale");
    program.setUniformf(cache, scale, 2.0f);
    program.setUniformf(cache, scale, 2.0f);
    // The second equal value is dropped, and the location, once found, is kept in the
    // UniformLocation.
    EXPECT_EQ(gl.Count("glUniform1f"), 1u);
    EXPECT_EQ(gl.Count("glGetUniformLocation"), 1u);
    program.setUniformf(cache, scale, 3.0f);
    EXPECT_EQ(gl.Count("glUniform1f"), 2u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    program.setUniformf(cache, scale, nan);
    program.setUniformf(cache, scale, nan);
    // NaN is not equal to itself, so both calls count as changes: two earlier sends plus these two
    // make four.
    EXPECT_EQ(gl.Count("glUniform1f"), 4u);

    // Another kind at the same location is a change.
    program.setUniformi(cache, scale, 3);
    EXPECT_EQ(gl.Named("glUniform1i"), (std::vector<GlCall>{{"glUniform1i", {3, 3}}}));

    program.setUniformf(cache, scale, std::vector<glm::vec2>{{1, 2}, {3, 4}});
    program.setUniformf(cache, scale, std::vector<glm::vec2>{{1, 2}, {3, 4}});
    // The recorded arguments are the location, the element count and the first number of the
    // array. The second, equal vector is compared by content and sends nothing.
    EXPECT_EQ(gl.Named("glUniform2fv"), (std::vector<GlCall>{{"glUniform2fv", {3, 2, 1}}}));
}

TEST_F(ProgramTest, TextureListComparesUnitsOnly)
{
    ShaderProgram program;
    SetSources(program, "vertex", "fragment");
    gl.uniformLocations["u_rasters"] = 1;
    UniformLocation rasters("u_rasters");
    MapEngine::UniformTextureList first;
    first.units = {1, 2};
    MapEngine::UniformTextureList second = first;
    // The lists now differ in their textures but not in their units, and the units are all that GL
    // receives, so one call is expected.
    second.textures.resize(2);
    program.setUniformi(cache, rasters, first);
    program.setUniformi(cache, rasters, second);
    EXPECT_EQ(gl.Named("glUniform1iv"), (std::vector<GlCall>{{"glUniform1iv", {1, 2, 1}}}));
}

TEST_F(ProgramTest, AbsentUniformIsAskedOnceAndMakesTheProgramCurrent)
{
    ShaderProgram program;
    SetSources(program, "vertex", "fragment");
    UniformLocation missing("u_missing");
    program.setUniformf(cache, missing, 1.0f, 2.0f);
    // The answer -1 is stored as a result too, which is what stops a second lookup below.
    EXPECT_EQ(missing.location, -1);
    EXPECT_EQ(gl.Count("glUseProgram"), 1u);
    program.setUniformf(cache, missing, 1.0f, 2.0f);
    EXPECT_EQ(gl.Count("glGetUniformLocation"), 1u);
    EXPECT_EQ(gl.Count("glUniform2f"), 0u);
}

TEST_F(ProgramTest, FailedCompileIsNeverRetried)
{
    gl.failingShaderText = "broken";
    ShaderProgram program;
    SetSources(program, "broken vertex", "fragment");
    EXPECT_FALSE(program.use(cache));
    EXPECT_EQ(gl.Count("glDeleteShader"), 1u);
    // With the log emptied here, any later entry would be a new attempt to compile or to set a
    // uniform.
    gl.ClearCalls();
    EXPECT_FALSE(program.use(cache));
    UniformLocation any("u_any");
    program.setUniformf(cache, any, 1.0f);
    EXPECT_TRUE(gl.calls.empty());

    // The same failed text fails at once in another program.
    ShaderProgram other;
    SetSources(other, "broken vertex", "fragment");
    EXPECT_FALSE(other.use(cache));
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(ProgramTest, EqualVertexTextsShareOneShaderAndProgramsAreQueuedOnDestruction)
{
    {
        ShaderProgram first;
        ShaderProgram second;
        SetSources(first, "vertex", "fragment one");
        SetSources(second, "vertex", "fragment two");
        ASSERT_TRUE(first.use(cache));
        ASSERT_TRUE(second.use(cache));
        // Four sources need three shaders, since the vertex text is the same in both programs.
        EXPECT_EQ(gl.Named("glCreateShader"), (std::vector<GlCall>{{"glCreateShader", {GL_VERTEX_SHADER}},
                                                                   {"glCreateShader", {GL_FRAGMENT_SHADER}},
                                                                   {"glCreateShader", {GL_FRAGMENT_SHADER}}}));
        // Fragment shader attached first.
        EXPECT_EQ(gl.Named("glAttachShader")[0], (GlCall{"glAttachShader", {1, 2}}));
        gl.ClearCalls();
    }
    // Destructors make no GL calls of their own. They leave the program names with the cache,
    // which deletes them when it is flushed.
    EXPECT_TRUE(gl.calls.empty());
    cache.flushDeletions();
    EXPECT_EQ(gl.Count("glDeleteProgram"), 2u);
}
