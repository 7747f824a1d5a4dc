/*
 * Lays the tiles of a grid side by side in one scene, scaled so that the longer side spans -1 to 1
 * in x or z. The caller passes the same scale for every tile, or neighbours would not meet.
 */
#include "ui/tile_placement.h"

#include <algorithm>

float TilePlacementScale(int32_t tilesX, int32_t tilesY)
{
    const int32_t longer = std::max(tilesX, tilesY);
    return longer > 0 ? 1.0f / static_cast<float>(longer) : 1.0f;
}

glm::vec3 PlaceTileVertex(const glm::vec3& local, int32_t column, int32_t row, float scale)
{
    // Tiles are 2 units wide before scaling. With two columns the scale is 0.5: local x from -1 to
    // 1 lands on -1 to 0 in column 0 and on 0 to 1 in column 1.
    return glm::vec3(scale * (local.x + 2.0f * static_cast<float>(column) + 1.0f) - 1.0f,
                     scale * local.y + kTileLift,
                     scale * (local.z + 2.0f * static_cast<float>(row) + 1.0f) - 1.0f);
}

void AppendTileMesh(Scene& scene, const TileMesh& mesh, int32_t column, int32_t row, float scale)
{
    const int64_t positionCount = mesh.positions.Count();
    const int64_t normalCount = mesh.normals.Count();
    const int64_t indexCount = mesh.indices.Count();
    for (const TileMeshPart& part : mesh.parts)
    {
        // Skipped before the scene is asked for a mesh of this material.
        if (part.endVertex <= part.firstVertex)
            continue;
        Material material;
        material.albedo = part.material.albedo;
        material.emission = part.material.emission;
        material.param = glm::vec3(part.material.metallic, part.material.roughness, 0.0f);
        SceneMesh* target = scene.GetMeshForMaterial(material);
        const int64_t end = std::min<int64_t>(part.endIndex, indexCount);
        // An incomplete last triangle is dropped: with an end of 8, only those at 0 and 3 are
        // read.
        for (int64_t i = part.firstIndex; i + 3 <= end; i += 3)
        {
            const uint32_t a = mesh.indices[i];
            const uint32_t b = mesh.indices[i + 1];
            const uint32_t c = mesh.indices[i + 2];
            if (a >= positionCount || b >= positionCount || c >= positionCount)
                continue;
            for (uint32_t index : {a, b, c})
            {
                target->vertices.push_back(PlaceTileVertex(mesh.positions[index], column, row, scale));
                // A vertex without a normal gets one straight up, which keeps normals as long as
                // vertices.
                target->normals.push_back(index < normalCount ? mesh.normals[index] : glm::vec3(0.0f, 1.0f, 0.0f));
            }
        }
    }
}
