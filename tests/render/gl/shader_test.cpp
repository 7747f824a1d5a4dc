/*
 * Checks Shader first over a fake GL, by the calls it records, and then in a real context, by
 * compiling, drawing and reading pixels back. Uniform values go to GL as soon as they are set,
 * unless the location already holds the same type and bits. Textures are only queued, and
 * BindTextures later hands them units in queue order and writes each unit number to its sampler.
 * The last tests draw a tinted quad and show that a shader which fails to compile leads to logged
 * errors and not to a stop.
 */
#include "render/gl/framebuffer.h"
#include "render/gl/mesh.h"
#include "render/gl/shader.h"
#include "support/capture.h"
#include "support/gl_fake/fake_gl.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
// A Shader over the fake whose program name is set by hand (compiling needs a real context).
class ShaderTest : public ::testing::Test
{
protected:
    // The calls are cleared last because Reset sends one of its own, and tests here expect an
    // empty record at the start.
    void SetUp() override
    {
        state.Reset();
        state.SetCaching(true);
        shader.program = 12;
        gl.ClearCalls();
    }

    FakeGl gl;
    RenderState state;
    Shader shader;
};
} // namespace

TEST_F(ShaderTest, SettersSkipTheSameTypeAndBits)
{
    shader.SetFloat(5, 1.0f);
    shader.SetFloat(5, 1.0f);
    EXPECT_EQ(gl.Count("glUniform1f"), 1u);
    // Same number, other type.
    shader.SetInt(5, 1);
    // The cached slot remembers the type too, so an int 1 is sent although the float 1 was there
    // before.
    EXPECT_EQ(gl.Named("glUniform1i"), (std::vector<GlCall>{{"glUniform1i", {5, 1}}}));

    // Compared bit for bit: -0 and 0 differ.
    shader.SetFloat(6, -0.0f);
    shader.SetFloat(6, 0.0f);
    // One call from location 5 and two from location 6, where both zeros went out.
    EXPECT_EQ(gl.Count("glUniform1f"), 3u);

    shader.SetVec2(7, {1, 2});
    shader.SetVec2(7, {1, 2});
    shader.SetVec2(7, {1, 3});
    EXPECT_EQ(gl.Named("glUniform2f"), (std::vector<GlCall>{{"glUniform2f", {7, 1, 2}}, {"glUniform2f", {7, 1, 3}}}));
    shader.SetVec3(8, {1, 2, 3});
    shader.SetVec3(8, {1, 2, 3});
    EXPECT_EQ(gl.Named("glUniform3f"), (std::vector<GlCall>{{"glUniform3f", {8, 1, 2, 3}}}));
    // A vec2 slot overwritten by a vec3 with the same first components.
    shader.SetVec3(7, {1, 3, 0});
    // One call for location 8 and one for location 7. Comparing only the two components the vec2
    // had would have found 1 and 3 unchanged and skipped the second.
    EXPECT_EQ(gl.Count("glUniform3f"), 2u);
    shader.SetVec4(9, {1, 2, 3, 4});
    shader.SetVec4(9, {1, 2, 3, 4});
    shader.SetVec4(9, {1, 2, 3, 5});
    // A vec3 slot overwritten by a vec4 with the same first components.
    shader.SetVec4(8, {1, 2, 3, 0});
    // Location 9 accounts for two calls, with the repeat skipped, and location 8 for the third.
    EXPECT_EQ(gl.Count("glUniform4f"), 3u);

    // 63 is the last location the cache covers. The total of 2 below includes the int sent to
    // location 5.
    shader.SetInt(63, 4);
    shader.SetInt(63, 4);
    EXPECT_EQ(gl.Count("glUniform1i"), 2u);
}

TEST_F(ShaderTest, LocationsOutsideTheCacheAreRefused)
{
    LogCapture log;
    // GL returns -1 for a name the program does not use, so this location is dropped without a log
    // line. Other locations outside 0 to 63 are dropped and logged.
    shader.SetFloat(-1, 1.0f);
    EXPECT_TRUE(log.entries.empty()) << "GL's answer for a missing uniform is not worth a line";
    shader.SetFloat(64, 1.0f);
    shader.SetInt(-2, 1);
    shader.SetVec3(1000, {1, 1, 1});
    EXPECT_TRUE(gl.calls.empty());
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_NE(log.entries[0].text.find("Uniform location 64"), std::string::npos);
}

TEST_F(ShaderTest, SetUniformAsksForEachNameOnce)
{
    // "missing" is left out on purpose, to stand for a uniform the program does not have.
    gl.uniformLocations = {{"sampleCount", 3}, {"tint", 4}};
    shader.SetUniform(state, "sampleCount", 2);
    shader.SetUniform(state, "sampleCount", 3);
    shader.SetUniform(state, "tint", glm::vec3(1, 0, 0));
    shader.SetUniform(state, "missing", 1.0f);
    shader.SetUniform(state, "missing", 2.0f);
    // Five calls but three names. The failed lookup is remembered as well, so the second "missing"
    // does not ask GL again.
    EXPECT_EQ(gl.Count("glGetUniformLocation"), 3u);
    EXPECT_EQ(gl.Named("glUniform1i"), (std::vector<GlCall>{{"glUniform1i", {3, 2}}, {"glUniform1i", {3, 3}}}));
    EXPECT_EQ(gl.Count("glUniform3f"), 1u);
    EXPECT_EQ(gl.Count("glUniform1f"), 0u);
}

TEST_F(ShaderTest, QueuedTexturesBindToUnitsInOrderOnce)
{
    Texture a, b, c;
    // Handles are set by hand, as only the names matter to the fake. They differ because the queue
    // keeps one entry per texture.
    a.handle = 21;
    b.handle = 22;
    c.handle = 23;
    gl.uniformLocations = {{"accumTexture", 1}, {"other", 2}, {"b", 3}, {"c", 4}};
    shader.SetUniform(state, "accumTexture", a);
    shader.SetUniform(state, "other", a); // the same texture keeps its first location
    shader.SetUniform(state, "b", b);
    shader.AddTexture(4, c);
    EXPECT_TRUE(gl.Named("glBindTexture").empty()) << "textures wait for the draw";

    shader.BindTextures(state);
    // Units follow the order of queueing and not the locations: 21 gets unit 0, 22 unit 1 and 23
    // unit 2.
    EXPECT_EQ(gl.Named("glBindTexture"), (std::vector<GlCall>{{"glBindTexture", {GL_TEXTURE_2D, 21}},
                                                              {"glBindTexture", {GL_TEXTURE_2D, 22}},
                                                              {"glBindTexture", {GL_TEXTURE_2D, 23}}}));
    EXPECT_EQ(gl.Named("glActiveTexture"), (std::vector<GlCall>{{"glActiveTexture", {GL_TEXTURE0}},
                                                                {"glActiveTexture", {GL_TEXTURE0 + 1}},
                                                                {"glActiveTexture", {GL_TEXTURE0 + 2}}}));
    // The pairs are location and unit, so location 3 reads from unit 1. Location 2 is absent,
    // since its texture was already queued for location 1.
    EXPECT_EQ(gl.Named("glUniform1i"),
              (std::vector<GlCall>{{"glUniform1i", {1, 0}}, {"glUniform1i", {3, 1}}, {"glUniform1i", {4, 2}}}));

    gl.ClearCalls();
    shader.BindTextures(state);
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(ShaderTest, SamplersBeyondTheUnitTableAreSkipped)
{
    LogCapture log;
    // One texture more than there are units: 17 queued, 16 bound, and one log line for the one
    // left over.
    std::vector<Texture> textures(RenderState::kTextureUnitCount + 1);
    for (size_t i = 0; i < textures.size(); ++i)
    {
        textures[i].handle = static_cast<GLuint>(100 + i);
        shader.AddTexture(static_cast<int32_t>(i), textures[i]);
    }
    shader.BindTextures(state);
    EXPECT_EQ(gl.Count("glBindTexture"), static_cast<size_t>(RenderState::kTextureUnitCount));
    EXPECT_EQ(gl.Count("glUniform1i"), static_cast<size_t>(RenderState::kTextureUnitCount));
    EXPECT_EQ(log.entries.size(), 1u);
}

TEST_F(ShaderTest, DestroyDeletesOnceAndARecycledProgramIsUsedAgain)
{
    shader.Bind(state);
    shader.Destroy(state);
    // The first Destroy set the program to 0, so this one finds nothing to delete.
    shader.Destroy(state);
    EXPECT_EQ(gl.Named("glDeleteProgram"), (std::vector<GlCall>{{"glDeleteProgram", {12}}}));
    EXPECT_EQ(shader.program, 0u);

    Shader next;
    next.program = 12;
    // Destroy has to tell the state that 12 is gone. Otherwise the state would take 12 as still in
    // use and skip this glUseProgram.
    next.Bind(state);
    EXPECT_EQ(gl.Named("glUseProgram"), (std::vector<GlCall>{{"glUseProgram", {12}}, {"glUseProgram", {12}}}));
}

namespace
{
const char* kQuadVertex = R"(#version 330
layout(location = 0) in vec2 position;
out vec2 uv;
void main()
{
    uv = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
})";

const char* kTintFragment = R"(#version 330
uniform sampler2D image;
uniform vec3 tint;
uniform float alpha;
in vec2 uv;
out vec4 colour;
void main()
{
    colour = vec4(texture(image, uv).rgb * tint, alpha);
})";

struct QuadVertex
{
    // Two packed floats, matching the vertex layouts below: two components at location 0.
    float x, y;
};
} // namespace

using ShaderOnMesa = GlTest;

TEST_F(ShaderOnMesa, DrawsAQuadWithUniformsAndATexture)
{
    Shader shader;
    shader.Load(kQuadVertex, kTintFragment);
    EXPECT_EQ(log->entries.size(), 0u) << log->Text();

    // Ordered for a triangle strip: the first three corners form one triangle and the last three
    // the other, together covering the whole target.
    std::vector<QuadVertex> quad = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    std::vector<VertexAttribute> layout = {VertexAttribute("position", 0, 2, EVertexAttributeType::Float, false)};
    Mesh mesh;
    mesh.Create(quad, layout);

    // Two by two texels of four bytes. White leaves the tint unchanged, so the expected pixels
    // follow from the uniforms alone.
    const uint8_t white[4 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    TextureDesc imageDesc;
    imageDesc.width = 2;
    imageDesc.height = 2;
    imageDesc.data = white;
    Texture image;
    image.Create(renderState, imageDesc);

    RenderTargetDesc targetDesc;
    targetDesc.eightBit = 1;
    targetDesc.width = 64;
    targetDesc.height = 64;
    RenderTarget target;
    target.Create(renderState, targetDesc);
    target.Bind(renderState);

    // The program must be in use before its uniforms are set, as glUniform calls act on the
    // current program.
    shader.Bind(renderState);
    shader.SetUniform(renderState, "tint", glm::vec3(1.0f, 0.5f, 0.0f));
    shader.SetUniform(renderState, "alpha", 1.0f);
    shader.SetUniform(renderState, "image", image);
    mesh.Draw(renderState, shader, EDrawMode::TriangleStrip);

    std::vector<uint8_t> pixels = ReadTextureBytes(renderState, target.GetTexture());
    // The first byte of the first pixel, of one halfway through and of the last. With 64 x 64
    // pixels of four bytes these are offsets 0, 8192 and 16380.
    for (size_t i : {size_t(0), pixels.size() / 2, pixels.size() - 4})
    {
        EXPECT_EQ(pixels[i], 255) << i;
        // 0.5 * 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
        EXPECT_NEAR(pixels[i + 1], 128, 1) << i;
        EXPECT_EQ(pixels[i + 2], 0) << i;
        EXPECT_EQ(pixels[i + 3], 255) << i;
    }
    ExpectNoGlErrors();

    target.Destroy(renderState);
    image.Destroy(renderState);
    mesh.Destroy(renderState);
    shader.Destroy(renderState);
    ExpectNoGlErrors();
}

TEST_F(ShaderOnMesa, CompileErrorIsLoggedAndTheProgramGoesOn)
{
    Shader shader;
    // The semicolon after `vec4(1.0)` is missing, so the fragment shader fails to compile while
    // the vertex shader is valid.
    shader.Load(kQuadVertex, "#version 330\nout vec4 colour;\nvoid main() { colour = vec4(1.0) }\n");
    std::vector<std::string> errors;
    for (const LogCapture::Entry& entry : log->entries)
    {
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        if (entry.text.rfind("Shader compilation error ", 0) == 0)
            errors.push_back(entry.text);
    }
    // The fragment shader's compile log, then the program's link log.
    ASSERT_EQ(errors.size(), 2u) << log->Text();
    EXPECT_GT(errors[0].size(), std::string("Shader compilation error \n").size()) << "carries the compiler log";
    EXPECT_EQ(errors[0].back(), '\n');
    EXPECT_NE(shader.program, 0u) << "the program is kept";

    // Drawing with it is a GL error, logged, and nothing more.
    std::vector<QuadVertex> quad = {{-1, -1}, {1, -1}, {-1, 1}};
    std::vector<VertexAttribute> layout = {VertexAttribute("position", 0, 2, EVertexAttributeType::Float, false)};
    Mesh mesh;
    mesh.Create(quad, layout);
    RenderTargetDesc targetDesc;
    targetDesc.width = 64;
    targetDesc.height = 64;
    RenderTarget target;
    target.Create(renderState, targetDesc);
    target.Bind(renderState);
    mesh.Draw(renderState, shader, EDrawMode::Triangles);
    // The program did not link and cannot be used for drawing, so an error line is expected, and
    // the test does not end with a check for no GL errors.
    EXPECT_FALSE(GlErrorLines().empty());

    target.Destroy(renderState);
    mesh.Destroy(renderState);
    shader.Destroy(renderState);
}
