#include "tiler/builder_steps.h"

#include "core/log.h"

TileMesh* TilerFinishMesh(TileMeshPool& pool, TileMesh* mesh, const char* what)
{
    if (!mesh->overflowed)
        return mesh;
    LOG_ERROR("%s: the mesh outgrew its arrays, tile dropped\n", what);
    pool.Release(mesh);
    return nullptr;
}

float TilerBounded(double value, float limit)
{
    if (!(value == value))
        return 0.0f;
    const double bound = static_cast<double>(limit);
    return static_cast<float>(value < -bound ? -bound : (value > bound ? bound : value));
}
