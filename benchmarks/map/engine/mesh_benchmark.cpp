/*
 * Times two preparation steps: packing many small polygon pieces into one mesh, and splicing
 * blocks into a shader text at its marked points. Each benchmark builds its input before the timed
 * loop and passes the same input to every iteration. The mesh benchmark creates and destroys its
 * Mesh inside the loop, so that cost is part of the result, while the shader benchmark keeps one
 * builder throughout.
 */
#include "map/engine/mesh.h"
#include "map/engine/shader_source_builder.h"
#include "map/engine/vertex_layout.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace MapEngine;

// A dense tile's polygon mesh: 2,000 extruded buildings of 60 vertices and 90 indices each
// (120,000 vertices, so two batches), compiled as a tile worker does.
static void BM_MeshCompileDenseTile(benchmark::State& state)
{
    auto layout = std::make_shared<VertexLayout>(std::vector<VertexAttrib>{{"a_position", 4, GL_SHORT, GL_FALSE},
                                                                           {"a_normal", 4, GL_BYTE, GL_TRUE},
                                                                           {"a_color", 4, GL_UNSIGNED_BYTE, GL_TRUE}});
    constexpr uint32_t kPieces = 2000;
    constexpr uint32_t kVertices = 60;
    constexpr uint32_t kIndices = 90;
    std::vector<PolygonVertexNoUVs> vertices(size_t(kPieces) * kVertices);
    std::vector<uint16_t> indices;
    std::vector<MeshBatch> pieces;
    for (uint32_t p = 0; p < kPieces; ++p)
    {
        // Indices are local to their piece and restart at 0 for each one, so they fit 16 bits
        // although 120,000 vertices in total would not. Since 7 and 60 share no factor, the first
        // 60 indices touch each vertex once, and the other 30 repeat the start of the sequence; i
        // = 9 gives 63 % 60 = 3.
        for (uint32_t i = 0; i < kIndices; ++i)
            indices.push_back(uint16_t((i * 7) % kVertices));
        pieces.push_back({kIndices, kVertices});
    }
    for (auto _ : state)
    {
        Mesh<PolygonVertexNoUVs> mesh(layout, GL_TRIANGLES);
        benchmark::DoNotOptimize(mesh.compile(vertices, indices, pieces));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(vertices.size()));
}
BENCHMARK(BM_MeshCompileDenseTile);

// Assembling a polygon-style-sized vertex text with ten insertion points and their blocks.
static void BM_ShaderSourceAssembly(benchmark::State& state)
{
    const char* names[] = {"defines", "uniforms", "material", "lighting", "global",
                           "raster",  "setup",    "position", "normal",   "color"};
    std::string source;
    ShaderSourceBuilder builder;
    for (const char* name : names)
    {
        source += "// a line of the style's own text\nvec4 value_" + std::string(name) + ";\n";
        source += "#pragma mapengine: " + std::string(name) + "\n";
        builder.addBlock(name, "#define BLOCK_" + std::string(name) + " 1\nuniform float u_" + name + ";", false);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(builder.buildSource(source, false));
}
BENCHMARK(BM_ShaderSourceAssembly);
