/*
 * Generates pseudo-random triangles as input for the build benchmarks; the seed selects the set,
 * so runs of one build can repeat it.
 */
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <random>
#include <vector>

// A city-like soup: small triangles spread over a wide, flat block, three vertices per triangle.
inline std::vector<glm::vec3> TriangleSoup(int triangles, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> position(-10.0f, 10.0f);
    std::uniform_real_distribution<float> offset(-0.05f, 0.05f);
    std::vector<glm::vec3> vertices;
    vertices.reserve(static_cast<size_t>(triangles) * 3);
    for (int t = 0; t < triangles; ++t)
    {
        // Scaling and shifting turn -10..10 into heights of 0 to 2, over a 20 x 20 area.
        const glm::vec3 a(position(random), position(random) * 0.1f + 1.0f, position(random));
        // The other two corners lie within 0.05 of a on each axis.
        vertices.insert(vertices.end(), {a, a + glm::vec3(offset(random), offset(random), offset(random)),
                                         a + glm::vec3(offset(random), offset(random), offset(random))});
    }
    return vertices;
}
