#pragma once

#include "render/scene.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <random>

// Small render scenes for the renderer's tests and benchmarks, built from boxes on the shell's
// ground plane.

inline Material MakeMaterial(const glm::vec3& albedo, float metallic = 0.0f, float roughness = 1.0f,
                             const glm::vec3& emission = glm::vec3(0.0f))
{
    Material material;
    material.albedo = albedo;
    material.emission = emission;
    material.param = glm::vec3(metallic, roughness, 0.0f);
    return material;
}

// The shell's ground plane: two triangles 2000 units wide at height 0, the default material.
inline void AddGroundPlane(Scene& scene)
{
    SceneMesh* mesh = scene.AddMesh(Material{});
    const glm::vec3 corners[] = {{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000},
                                 {-1000, 0, -1000}, {1000, 0, 1000},  {1000, 0, -1000}};
    for (const glm::vec3& corner : corners)
    {
        mesh->vertices.push_back(corner);
        mesh->normals.emplace_back(0.0f, 1.0f, 0.0f);
    }
    mesh->isGround = 1;
}

// Twelve triangles with outward normals.
inline void AddBox(SceneMesh& mesh, const glm::vec3& lo, const glm::vec3& hi)
{
    const glm::vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                            {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {3, 7, 6, 2}, {0, 1, 5, 4}};
    for (const auto& face : faces)
    {
        const glm::vec3 normal = glm::normalize(glm::cross(p[face[1]] - p[face[0]], p[face[2]] - p[face[0]]));
        for (int corner : {face[0], face[1], face[2], face[0], face[2], face[3]})
        {
            mesh.vertices.push_back(p[corner]);
            mesh.normals.push_back(normal);
        }
    }
}

// A city-like grid of boxes of random heights in [minHeight, maxHeight] over [-halfSide, halfSide]
// in x and z, spread over four grey materials: 12 triangles a box.
inline void AddCityBoxes(Scene& scene, int boxesPerSide, float halfSide, float minHeight, float maxHeight)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> height(minHeight, maxHeight);
    const float cell = 2.0f * halfSide / static_cast<float>(boxesPerSide);
    for (int i = 0; i < boxesPerSide; ++i)
    {
        for (int j = 0; j < boxesPerSide; ++j)
        {
            SceneMesh* mesh =
                scene.GetMeshForMaterial(MakeMaterial(glm::vec3(0.3f + 0.2f * static_cast<float>((i + j) % 4))));
            const glm::vec3 lo(-halfSide + cell * (static_cast<float>(i) + 0.15f), 0.0f,
                               -halfSide + cell * (static_cast<float>(j) + 0.15f));
            AddBox(*mesh, lo, lo + glm::vec3(cell * 0.7f, height(random), cell * 0.7f));
        }
    }
}

// The ground plane and such a city over [-1, 1], built for arrays within the limit; null when it
// does not build.
inline std::unique_ptr<Scene> CityScene(int boxesPerSide, float maxHeight = 0.3f,
                                        const ArrayLimit& limit = ArrayLimit())
{
    auto scene = std::make_unique<Scene>();
    AddGroundPlane(*scene);
    AddCityBoxes(*scene, boxesPerSide, 1.0f, 0.02f, maxHeight);
    if (!scene->Build(limit))
        return nullptr;
    return scene;
}
