/*
 * Checks how Mesh joins pieces into batches that 16-bit indices can reach, and which GL calls its
 * life makes. compile takes vertices, indices numbered within each piece, and an index and vertex
 * count per piece; it merges neighbours while their vertices fit and rebases the indices. The
 * first draw uploads the buffers and builds one vertex array per batch, and later draws reuse
 * them. Destroying a drawn mesh only queues its names in the cache, so they are deleted at the
 * next flush.
 */
#include "core/log.h"
#include "fake_gl_engine.h"
#include "map/engine/mesh.h"
#include "map/engine/shader_program.h"
#include "map/engine/vertex_layout.h"
#include "support/capture.h"

#include <memory>
#include <string>
#include <vector>

using namespace MapEngine;

namespace
{
using MeshTest = EngineFakeGlTest;

std::shared_ptr<VertexLayout> NoUvLayout()
{
    // 4 shorts, 4 bytes and 4 unsigned bytes make 16 bytes a vertex, the factor in the pointer
    // offsets expected below.
    return std::make_shared<VertexLayout>(std::vector<VertexAttrib>{
        {"a_position", 4, GL_SHORT, GL_FALSE},
        {"a_normal", 4, GL_BYTE, GL_TRUE},
        {"a_color", 4, GL_UNSIGNED_BYTE, GL_TRUE},
    });
}

// Pieces of the given vertex counts, each one triangle fan of its first three vertices.
struct Geometry
{
    std::vector<PolygonVertexNoUVs> vertices;
    std::vector<uint16_t> indices;
    std::vector<MeshBatch> pieces;
};

Geometry Pieces(const std::vector<uint32_t>& vertexCounts)
{
    Geometry g;
    for (uint32_t count : vertexCounts)
    {
        g.vertices.resize(g.vertices.size() + count);
        // Indices count from the piece's own start and name its last three vertices, highest
        // first: 10 vertices give 9, 8, 7. High numbers bring out rebasing or wrapping mistakes
        // that 0, 1, 2 could hide.
        for (uint16_t index : {0, 1, 2})
            g.indices.push_back(uint16_t(count - 1 - index));
        g.pieces.push_back({3, count});
    }
    return g;
}

size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

std::unique_ptr<Mesh<PolygonVertexNoUVs>> Compiled(const Geometry& g)
{
    auto mesh = std::make_unique<Mesh<PolygonVertexNoUVs>>(NoUvLayout(), GL_TRIANGLES);
    // EXPECT, because a fatal assertion can be used only in a function that returns void.
    EXPECT_TRUE(mesh->compile(g.vertices, g.indices, g.pieces));
    return mesh;
}
} // namespace

TEST(VertexLayoutTest, OffsetsAndStrideWithoutPadding)
{
    // The given offset 99 is overwritten: each offset adds up the sizes of the attributes before
    // it, here 8, 4, 4 and 4 bytes.
    VertexLayout layout({{"a_position", 4, GL_SHORT, GL_FALSE, 99},
                         {"a_normal", 4, GL_BYTE, GL_TRUE},
                         {"a_color", 4, GL_UNSIGNED_BYTE, GL_TRUE},
                         {"a_texcoord", 2, GL_UNSIGNED_SHORT, GL_TRUE},
                         {"a_extra", 1, GL_HALF_FLOAT, GL_FALSE}});
    std::vector<uint64_t> offsets;
    for (const VertexAttrib& attribute : layout.getAttributes())
        offsets.push_back(attribute.offset);
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 8, 12, 16, 20}));
    EXPECT_EQ(layout.stride(), 21);
}

TEST(MeshBatchTest, PiecesAreBatchedWithinSixteenBits)
{
    struct Case
    {
        std::vector<uint32_t> pieces;
        std::vector<MeshBatch> batches;
    };
    // 40000 + 30000 passes 65535, so the second piece opens a new batch, and 30000 + 20000 = 50000
    // lets the third join it. A batch may hold exactly 65535 vertices: 65534 + 1 fits, 65535 + 1
    // does not.
    const Case cases[] = {
        {{40000, 30000, 20000}, {{3, 40000}, {6, 50000}}},
        {{65535, 1}, {{3, 65535}, {3, 1}}},
        {{65534, 1}, {{6, 65535}}},
    };
    for (const Case& c : cases)
    {
        auto mesh = Compiled(Pieces(c.pieces));
        EXPECT_EQ(mesh->getBatches(), c.batches);
    }
    // The third piece's indices are rebased onto the second batch's first vertex.
    auto mesh = Compiled(Pieces({40000, 30000, 20000}));
    EXPECT_EQ(mesh->getIndexData()[6], uint16_t(30000 + 19999));
}

// A piece over 65535 vertices would wrap its indices: it is refused and logged, keeps its vertices
// in a batch that draws nothing, and the pieces around it still draw from their own first vertex.
TEST_F(MeshTest, PieceOverSixteenBitsIsRefusedNotWrapped)
{
    LogCapture log;
    auto mesh = Compiled(Pieces({10, 70000, 20}));
    EXPECT_EQ(mesh->getBatches(), (std::vector<MeshBatch>{{3, 10}, {0, 70000}, {3, 20}}));
    EXPECT_EQ(mesh->getIndexCount(), 6u);
    EXPECT_EQ(mesh->getIndexData(), (std::vector<uint16_t>{9, 8, 7, 19, 18, 17}));
    EXPECT_EQ(Occurrences(log.Text(), "refused"), 1u);

    ShaderProgram program;
    program.setSources("vertex", "fragment");
    // Only this attribute has a location, so each of the three batches sets one pointer.
    gl.attribLocations["a_position"] = 0;
    ASSERT_TRUE(mesh->draw(cache, program));
    // The second offset is in bytes: the 3 indices of the first piece at 2 bytes each. The refused
    // piece has no indices and gets no call.
    EXPECT_EQ(gl.Named("glDrawElements"),
              (std::vector<GlCall>{{"glDrawElements", {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, 0}},
                                   {"glDrawElements", {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, 6}}}));
    EXPECT_EQ(gl.Count("glDrawArrays"), 0u);
    const auto pointers = gl.Named("glVertexAttribPointer");
    ASSERT_EQ(pointers.size(), 3u);
    // The third batch starts behind all 10 + 70000 vertices, those of the refused piece included.
    EXPECT_EQ(pointers[2].args[5], 70010.0 * 16);
}

TEST_F(MeshTest, MismatchedPiecesAreRefused)
{
    LogCapture log;
    Geometry g = Pieces({10});
    // The piece now claims 4 indices while only 3 are given, and compile refuses the whole mesh.
    g.pieces[0].first = 4;
    Mesh<PolygonVertexNoUVs> mesh(NoUvLayout(), GL_TRIANGLES);
    EXPECT_FALSE(mesh.compile(g.vertices, g.indices, g.pieces));
    EXPECT_FALSE(mesh.isCompiled());
    EXPECT_EQ(Occurrences(log.Text(), "refused"), 1u);
}

TEST_F(MeshTest, VertexArraysStartAtEachBatchAndSkipUnusedAttributes)
{
    // A full batch of 65535 takes no further vertex, so each piece gets its own batch and vertex
    // array.
    auto mesh = Compiled(Pieces({65535, 65535, 10}));
    ShaderProgram program;
    program.setSources("vertex", "fragment");
    gl.attribLocations["a_position"] = 0;
    gl.attribLocations["a_color"] = 2;
    ASSERT_TRUE(mesh->draw(cache, program));
    EXPECT_EQ(gl.Named("glGenVertexArrays"), (std::vector<GlCall>{{"glGenVertexArrays", {3}}}));
    std::vector<double> positionOffsets;
    for (const GlCall& call : gl.Named("glVertexAttribPointer"))
    {
        EXPECT_NE(call.args[0], 1) << "a_normal is not in the program";
        if (call.args[0] == 0)
            positionOffsets.push_back(call.args[5]);
    }
    EXPECT_EQ(positionOffsets, (std::vector<double>{0, 65535.0 * 16, 131070.0 * 16}));
    // The index buffer is bound inside every vertex array although the cache remembers it.
    size_t indexBinds = 0;
    for (const GlCall& call : gl.Named("glBindBuffer"))
        indexBinds += call.args[0] == GL_ELEMENT_ARRAY_BUFFER && call.args[1] != 0;
    // One bind is for the upload and one for each array. In GL the index-buffer binding belongs to
    // the vertex array, so an array set up without its own bind would have no indices.
    EXPECT_EQ(indexBinds, 1u + 3u);

    // Later draws only bind and draw.
    gl.ClearCalls();
    ASSERT_TRUE(mesh->draw(cache, program));
    EXPECT_EQ(gl.Count("glBufferData"), 0u);
    EXPECT_EQ(gl.Count("glGenVertexArrays"), 0u);
    EXPECT_EQ(gl.Count("glDrawElements"), 3u);

    const VertexArrays& arrays = mesh->getVertexArrays();
    gl.ClearCalls();
    // The three arrays have places 0 to 2; a place beyond them is ignored.
    arrays.bind(3);
    EXPECT_TRUE(gl.calls.empty());

    // Destruction queues the two buffers and three arrays; only the flush deletes them.
    mesh.reset();
    EXPECT_TRUE(gl.calls.empty());
    cache.flushDeletions();
    EXPECT_EQ(gl.Named("glDeleteVertexArrays")[0].args[0], 3);
    EXPECT_EQ(gl.Named("glDeleteBuffers")[0].args[0], 2);
}

TEST_F(MeshTest, EdgeCases)
{
    ShaderProgram program;
    program.setSources("vertex", "fragment");

    // Vertices without indices: no batches, nothing drawn.
    Geometry g = Pieces({4});
    // The piece still claims 3 indices, but with no indices at all compile accepts the mesh.
    g.indices.clear();
    auto unindexed = std::make_unique<Mesh<PolygonVertexNoUVs>>(NoUvLayout(), GL_TRIANGLES);
    ASSERT_TRUE(unindexed->compile(g.vertices, g.indices, g.pieces));
    EXPECT_TRUE(unindexed->getBatches().empty());
    EXPECT_TRUE(unindexed->draw(cache, program));
    EXPECT_EQ(gl.Count("glDrawElements") + gl.Count("glDrawArrays"), 0u);

    // Its index buffer name 0 is queued with the vertex buffer.
    unindexed.reset();
    gl.ClearCalls();
    cache.flushDeletions();
    EXPECT_EQ(gl.Named("glDeleteBuffers"), (std::vector<GlCall>{{"glDeleteBuffers", {2, 1}}}));

    // Never drawn: nothing queued.
    Compiled(Pieces({3})).reset();
    gl.ClearCalls();
    cache.flushDeletions();
    EXPECT_TRUE(gl.calls.empty());

    // 9 is not taken over as a draw mode: the mesh falls back to triangles.
    Mesh<PolygonVertexNoUVs> uncompiled(NoUvLayout(), 9);
    EXPECT_EQ(uncompiled.getDrawMode(), GLenum(GL_TRIANGLES));
    EXPECT_FALSE(uncompiled.draw(cache, program));

    Mesh<PolygonVertex> sized(std::make_shared<VertexLayout>(std::vector<VertexAttrib>{{"a", 5, GL_FLOAT, GL_FALSE}}),
                              GL_LINES);
    std::vector<PolygonVertex> vertices(100);
    std::vector<uint16_t> indices(150, 0);
    ASSERT_TRUE(sized.compile(vertices, indices, {{150, 100}}));
    // 100 vertices of 5 floats, 20 bytes each, and 150 indices of 2 bytes: 2000 + 300.
    EXPECT_EQ(sized.bufferSize(), 2300u);
    EXPECT_EQ(sized.getDrawMode(), GLenum(GL_LINES));
}

TEST_F(MeshTest, DisposeOfUninitialisedArraysQueuesNothing)
{
    VertexArrays arrays;
    arrays.dispose(cache);
    cache.flushDeletions();
    EXPECT_TRUE(gl.calls.empty());
}
