/*
 * Settles at the end of a build whether a mesh can be used; after null the caller must not touch
 * it.
 */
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
