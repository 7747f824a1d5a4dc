/*
 * Checks the mesh code through the calls a fake GL records: how enum values become GL constants,
 * how a vertex layout becomes attribute pointers, and which calls a draw and a destroy make. Tests
 * clear the recorded calls after their setup where the exact sequence matters. The render state
 * comes into play where bindings must be forgotten after a delete.
 */
#include "render/gl/mesh.h"
#include "support/capture.h"
#include "support/gl_fake/fake_gl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The enums are converted by number, so their order is the contract: value 4 must give
// GL_TRIANGLES, and reordering the enumerators breaks this test. Numbers outside the table fall
// back to triangles for modes and to float for attribute types.
TEST(MeshTables, DrawModesAndAttributeTypesConvertToGl)
{
    const GLenum modes[] = {GL_POINTS,    GL_LINES,          GL_LINE_LOOP,   GL_LINE_STRIP,
                            GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(DrawModeToGl(static_cast<EDrawMode>(i)), modes[i]) << i;
    // 7 is the first number past the table, and -1 catches a check that tests the upper end only.
    for (int outside : {7, -1, 1000})
        EXPECT_EQ(DrawModeToGl(static_cast<EDrawMode>(outside)), GLenum(GL_TRIANGLES)) << outside;

    const GLenum types[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_FLOAT, GL_INT, GL_UNSIGNED_INT, GL_SHORT, GL_UNSIGNED_SHORT};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(VertexAttributeTypeToGl(static_cast<EVertexAttributeType>(i)), types[i]) << i;
    EXPECT_EQ(VertexAttributeTypeToGl(static_cast<EVertexAttributeType>(7)), GLenum(GL_FLOAT));
    EXPECT_EQ(VertexAttributeTypeToGl(static_cast<EVertexAttributeType>(-1)), GLenum(GL_FLOAT));
}

namespace
{
using MeshTest = FakeGlTest;

// Four floats make 16 bytes, with u at byte 8; the strides and offsets expected below rest on
// this.
struct PositionUv
{
    float x, y, u, v;
};

#pragma pack(push, 1)
// Packed to 3 + 2 = 5 bytes. Without the packing, s would be aligned to byte 4 and the size would
// be 6, while offsets summed from the attribute list have no such gap.
struct ColourShort
{
    uint8_t r, g, b;
    int16_t s;
};
#pragma pack(pop)
} // namespace

TEST_F(MeshTest, LayoutOffsetsAndStrideComeFromTheAttributeList)
{
    std::vector<PositionUv> vertices(3);
    std::vector<VertexAttribute> layout = {VertexAttribute("position", 0, 2, EVertexAttributeType::Float, false),
                                           VertexAttribute("uv", 1, 2, EVertexAttributeType::Float, false)};
    Mesh mesh;
    mesh.Create(vertices, layout);
    // Create writes the offsets into the caller's own list: two floats of 4 bytes put the second
    // attribute at byte 8.
    EXPECT_EQ(layout[0].offset, 0u);
    EXPECT_EQ(layout[1].offset, 8u);
    EXPECT_EQ(gl.Named("glVertexAttribPointer"),
              (std::vector<GlCall>{{"glVertexAttribPointer", {0, 2, GL_FLOAT, GL_FALSE, 16, 0}},
                                   {"glVertexAttribPointer", {1, 2, GL_FLOAT, GL_FALSE, 16, 8}}}));
    // 3 vertices of 16 bytes are 48 bytes.
    EXPECT_EQ(gl.Named("glBufferData"),
              (std::vector<GlCall>{{"glBufferData", {GL_ARRAY_BUFFER, 48, 1, GL_STATIC_DRAW}}}));
    EXPECT_EQ(gl.Named("glEnableVertexAttribArray"),
              (std::vector<GlCall>{{"glEnableVertexAttribArray", {0}}, {"glEnableVertexAttribArray", {1}}}));
    // The vertex array is unbound last, so that later buffer or attribute calls cannot change this
    // mesh by accident.
    EXPECT_EQ(gl.calls.back(), (GlCall{"glBindVertexArray", {0}}));
    EXPECT_EQ(mesh.vertexCount, 3u);
    EXPECT_EQ(mesh.indexCount, 0u);

    gl.ClearCalls();
    std::vector<ColourShort> packed(2);
    std::vector<VertexAttribute> mixed = {VertexAttribute("colour", 2, 3, EVertexAttributeType::UnsignedByte, true),
                                          VertexAttribute("flags", 3, 1, EVertexAttributeType::Short, false)};
    Mesh other;
    other.Create(packed, mixed);
    // Three unsigned bytes come before it, so the short starts at byte 3, and the two vertices
    // take 2 * 5 = 10 bytes.
    EXPECT_EQ(mixed[1].offset, 3u);
    EXPECT_EQ(gl.Named("glVertexAttribPointer"),
              (std::vector<GlCall>{{"glVertexAttribPointer", {2, 3, GL_UNSIGNED_BYTE, GL_TRUE, 5, 0}},
                                   {"glVertexAttribPointer", {3, 1, GL_SHORT, GL_FALSE, 5, 3}}}));
    EXPECT_EQ(gl.Named("glBufferData")[0].args[1], 10);
}

TEST_F(MeshTest, AttributeLocationOutsideTheSlotsIsSkippedButStillTakesSpace)
{
    LogCapture log;
    std::vector<PositionUv> vertices(1);
    std::vector<VertexAttribute> layout = {VertexAttribute("position", 16, 2, EVertexAttributeType::Float, false),
                                           VertexAttribute("uv", 1, 2, EVertexAttributeType::Float, false)};
    Mesh mesh;
    mesh.Create(vertices, layout);
    // The skipped attribute still counts 8 bytes: uv stays at offset 8 with a stride of 16, as the
    // vertex data in memory requires.
    EXPECT_EQ(gl.Named("glVertexAttribPointer"),
              (std::vector<GlCall>{{"glVertexAttribPointer", {1, 2, GL_FLOAT, GL_FALSE, 16, 8}}}));
    EXPECT_EQ(gl.Count("glEnableVertexAttribArray"), 1u);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_NE(log.entries[0].text.find("position"), std::string::npos);
}

TEST_F(MeshTest, DrawBindsTheProgramDrawsEveryVertexAndUnbinds)
{
    std::vector<PositionUv> vertices(6);
    std::vector<VertexAttribute> layout = {VertexAttribute("position", 0, 2, EVertexAttributeType::Float, false),
                                           VertexAttribute("uv", 1, 2, EVertexAttributeType::Float, false)};
    Mesh mesh;
    mesh.Create(vertices, layout);
    Shader shader;
    shader.program = 9;
    gl.ClearCalls();

    mesh.Draw(state, shader, static_cast<EDrawMode>(4));
    // Recorded arguments are doubles, and a braced list refuses an unsigned variable that would
    // have to be converted, so the handle is converted first.
    const double vao = mesh.vertexArray;
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glUseProgram", {9}},
                                             {"glBindVertexArray", {vao}},
                                             {"glDrawArrays", {GL_TRIANGLES, 0, 6}},
                                             {"glBindVertexArray", {0}},
                                             {"glUseProgram", {0}}}));

    // An indexed mesh draws its 16-bit indices instead.
    mesh.indexCount = 3;
    // No index buffer was made here: the nonzero index count alone selects the indexed draw.
    gl.ClearCalls();
    mesh.Draw(state, shader, EDrawMode::Lines);
    EXPECT_EQ(gl.Named("glDrawElements"),
              (std::vector<GlCall>{{"glDrawElements", {GL_LINES, 3, GL_UNSIGNED_SHORT, 0}}}));
    EXPECT_EQ(gl.Count("glDrawArrays"), 0u);
}

TEST_F(MeshTest, DestroyDeletesEachNameOnceAndNotifiesTheCache)
{
    std::vector<PositionUv> vertices(3);
    // One attribute of four floats covers the whole 16-byte vertex.
    std::vector<VertexAttribute> layout = {VertexAttribute("position", 0, 4, EVertexAttributeType::Float, false)};
    Mesh mesh;
    mesh.Create(vertices, layout);
    // Set by hand, since this mesh was created without indices; it gives Destroy a third name to
    // delete.
    mesh.indexBuffer = 40;
    GLuint vao = mesh.vertexArray;
    GLuint buffer = mesh.vertexBuffer;
    // These binds put the three names into the state's cache, which the last part of the test
    // relies on.
    state.BindVertexArray(vao);
    state.BindArrayBuffer(buffer);
    state.BindElementArrayBuffer(40);
    gl.ClearCalls();

    mesh.Destroy(state);
    // The first call set the names to zero, so the second must find nothing to delete.
    mesh.Destroy(state);
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glDeleteVertexArrays", {1, double(vao)}},
                                             {"glDeleteBuffers", {1, double(buffer)}},
                                             {"glDeleteBuffers", {1, 40}}}));
    EXPECT_EQ(mesh.vertexArray, 0u);
    EXPECT_EQ(mesh.vertexBuffer, 0u);
    EXPECT_EQ(mesh.indexBuffer, 0u);

    // The GL may hand out a deleted name again. If the cache still held the old names, these binds
    // would be dropped as repeats and the new objects would never be bound.
    gl.ClearCalls();
    state.BindVertexArray(vao);
    state.BindArrayBuffer(buffer);
    state.BindElementArrayBuffer(40);
    EXPECT_EQ(gl.calls.size(), 3u) << "recycled names are bound again";
}
