/*
 * A mesh passes through three stages: compile checks and copies the geometry and splits it into
 * batches, the first draw uploads it, and later draws only bind and issue the batches. Compiling
 * makes no GL calls. The batch list ties the stages together, since index rebasing, vertex array
 * setup and draw offsets all follow its order. Destruction hands the GL names to the cache that
 * was remembered at upload.
 */
#include "map/engine/mesh.h"

#include "core/log.h"
#include "map/engine/gl_state_cache.h"
#include "map/engine/shader_program.h"
#include "map/engine/vertex_layout.h"

namespace MapEngine
{

// Modes numbered above GL_TRIANGLE_FAN, such as the adjacency modes, fall back to plain triangles.
MeshBase::MeshBase(std::shared_ptr<VertexLayout> layout, GLenum drawMode, GLenum hint)
    : layout(std::move(layout)), drawMode(drawMode > GL_TRIANGLE_FAN ? GL_TRIANGLES : drawMode), usageHint(hint)
{
}

MeshBase::~MeshBase()
{
    // The cache is recorded by upload, so a mesh that was never drawn has no GL names to release.
    if (stateCache == nullptr)
        return;
    if (vertexBuffer != 0 || indexBuffer != 0)
    {
        const GLuint names[2] = {vertexBuffer, indexBuffer};
        stateCache->queueBufferDeletion(2, names);
    }
    vertexArrays.dispose(*stateCache);
}

// Computed from the counts, not the vectors, because upload empties those.
size_t MeshBase::bufferSize() const { return size_t(layout->stride()) * size_t(vertexCount) + 2 * size_t(indexCount); }

bool MeshBase::compile(const uint8_t* vertexBytes, size_t byteCount, size_t vertices,
                       const std::vector<uint16_t>& indices, const std::vector<MeshBatch>& pieces)
{
    // Summed in 64 bits so that many large pieces cannot wrap round to a matching total.
    uint64_t pieceIndices = 0;
    uint64_t pieceVertices = 0;
    for (const MeshBatch& piece : pieces)
    {
        pieceIndices += piece.first;
        pieceVertices += piece.second;
    }
    const uint64_t stride = uint64_t(layout->stride());
    if (uint64_t(byteCount) != uint64_t(vertices) * stride ||
        (!indices.empty() && (pieceIndices != indices.size() || pieceVertices != vertices)))
    {
        LOG_ERROR("Map mesh refused: %zu vertices of %zu bytes and %zu indices do not match its pieces\n", vertices,
                  byteCount, indices.size());
        return false;
    }
    vertexCount = vertices;
    indexCount = indices.size();
    vertexData.assign(vertexBytes, vertexBytes + byteCount);
    if (indexCount != 0)
    {
        indexData.resize(indexCount);
        // Refused pieces write no indices.
        indexCount = compileBatches(pieces, indices.data(), 0);
        // Refused pieces leave unused room at the end: of 12 indices with 6 refused, 6 remain.
        indexData.resize(indexCount);
    }
    compiled = true;
    return true;
}

// The indexData vector must already have room from position on. Pieces join the last batch while
// its vertices stay within the limit: after a piece of 4 vertices, index 0 of the next becomes 4.
// With pieces of 40000 and 30000 vertices the sum of 70000 is too large, so the second opens a new
// batch and keeps its indices as they are.
size_t MeshBase::compileBatches(const std::vector<MeshBatch>& pieces, const uint16_t* source, size_t position)
{
    if (batches.empty())
    {
        batches.push_back({0, 0});
        refusedBatches.push_back(false);
    }
    auto startBatch = [this] {
        batches.push_back({0, 0});
        refusedBatches.push_back(false);
    };
    uint32_t base = batches.back().second;
    for (const MeshBatch& piece : pieces)
    {
        const uint32_t n = piece.first;
        const uint32_t v = piece.second;
        if (v > kMaxBatchVertices)
        {
            // Its indices would wrap in 16 bits: the piece keeps its vertices in a batch of its own
            // (so later batches still start at their first vertex) and draws nothing.
            LOG_WARNING("Map mesh piece of %u vertices refused: more than %u cannot be indexed in 16 bits\n", v,
                        kMaxBatchVertices);
            // An empty last batch is reused, so no empty one is left in the middle of the list.
            if (batches.back() != MeshBatch(0, 0))
                startBatch();
            batches.back().second = v;
            refusedBatches.back() = true;
            startBatch();
            base = 0;
            // Only source moves past the refused indices; position stays, so the stored indices
            // have no gap.
            source += n;
            continue;
        }
        if (base + v > kMaxBatchVertices)
        {
            startBatch();
            base = 0;
        }
        for (uint32_t i = 0; i < n; ++i)
            indexData[position + i] = uint16_t(source[i] + base);
        position += n;
        source += n;
        batches.back().first += n;
        batches.back().second += v;
        base += v;
    }
    // A refused piece at the end leaves the batch opened after it empty. At least one batch always
    // remains.
    if (batches.size() > 1 && batches.back() == MeshBatch(0, 0))
    {
        batches.pop_back();
        refusedBatches.pop_back();
    }
    return position;
}

void MeshBase::upload(GLStateCache& cache)
{
    if (vertexBuffer == 0)
        glGenBuffers(1, &vertexBuffer);
    cache.bindVertexBuffer(vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexData.size()), vertexData.data(), usageHint);
    // Swapping with a temporary frees the memory, whereas clear would keep the capacity.
    std::vector<uint8_t>().swap(vertexData);

    if (!indexData.empty())
    {
        if (indexBuffer == 0)
            glGenBuffers(1, &indexBuffer);
        cache.bindIndexBuffer(indexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexData.size() * 2), indexData.data(), usageHint);
        std::vector<uint16_t>().swap(indexData);
    }
    stateCache = &cache;
    uploaded = true;
}

// The order matters: the vertex arrays need the buffer names that upload creates and the program
// that has just been put in use. False means nothing was drawn, as after a refused compile.
bool MeshBase::draw(GLStateCache& cache, ShaderProgram& program)
{
    if (!compiled || vertexCount == 0)
        return false;
    if (!program.use(cache))
        return false;
    if (!uploaded)
        upload(cache);
    if (!vertexArrays.isInitialized())
        vertexArrays.initialize(cache, program, batches, *layout, vertexBuffer, indexBuffer);

    // Counts indices, not bytes: after a batch of 6, the next starts at byte 12.
    size_t indexOffset = 0;
    for (size_t i = 0; i < batches.size(); ++i)
    {
        const MeshBatch& batch = batches[i];
        vertexArrays.bind(i);
        if (batch.first != 0)
            glDrawElements(drawMode, GLsizei(batch.first), GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(uintptr_t(indexOffset * 2)));
        else if (batch.second != 0 && !refusedBatches[i])
            glDrawArrays(drawMode, 0, GLsizei(batch.second));
        indexOffset += batch.first;
    }
    vertexArrays.unbind();
    return true;
}

// The header declares these two instantiations extern, so without these lines code using them
// would not link.
template class Mesh<PolygonVertex>;
template class Mesh<PolygonVertexNoUVs>;

} // namespace MapEngine
