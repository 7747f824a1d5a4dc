#include "render/scene.h"

#include "support/capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <filesystem>
#include <string>

namespace
{
Material Make(const glm::vec3& albedo, const glm::vec3& emission, float metallic, float roughness)
{
    Material material;
    material.albedo = albedo;
    material.emission = emission;
    material.param = glm::vec3(metallic, roughness, 0.0f);
    return material;
}

void AddGroundPlane(Scene& scene)
{
    SceneMesh* ground = scene.AddMesh(Material());
    ground->vertices = {{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000},
                        {-1000, 0, -1000}, {1000, 0, 1000},  {1000, 0, -1000}};
    ground->normals.assign(6, glm::vec3(0, 1, 0));
    ground->isGround = 1;
}

void Fill(SceneMesh& mesh, std::initializer_list<glm::vec3> vertices)
{
    mesh.vertices.insert(mesh.vertices.end(), vertices);
    mesh.normals.resize(mesh.vertices.size(), glm::vec3(0, 0, 1));
}

bool Load(const std::string& path, tinygltf::Model& model)
{
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    const bool ok = loader.LoadASCIIFromFile(&model, &error, &warning, path);
    EXPECT_TRUE(error.empty()) << error;
    return ok;
}
} // namespace

TEST(GltfExport, WritesEveryMeshButTheGround)
{
    Scene scene;
    AddGroundPlane(scene);
    const Material red = Make({1, 0, 0}, {0, 0, 0}, 0.25f, 0.75f);
    SceneMesh* triangle = scene.GetMeshForMaterial(red);
    Fill(*triangle, {{0, 0, 0}, {1, 0, 0}, {0, 2, -1}});
    // Triangles in the ground's material are exported; only the ground mesh itself is left out.
    SceneMesh* terrain = scene.GetMeshForMaterial(Material());
    Fill(*terrain, {{0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {5, 1, 0}, {6, 1, 0}, {5, 1, 1}});
    SceneMesh* glowing = scene.GetMeshForMaterial(Make({1, 0, 0}, {0, 3, 0}, 0.25f, 0.75f));
    Fill(*glowing, {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}});
    // A second instance of the first mesh with its material shares accessors' bytes and material.
    scene.instances.push_back({1, scene.instances[1].materialIndex});
    ASSERT_TRUE(scene.Build());

    TempDir dir;
    const std::string path = dir.File("scene.gltf");
    ASSERT_TRUE(scene.ExportGltf(path));
    const std::string text = TempDir::Read(path);
    EXPECT_NE(text.find("data:application/octet-stream;base64,"), std::string::npos);
    EXPECT_NE(text.find("\n  "), std::string::npos) << "indented JSON";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no .bin beside the .gltf";

    tinygltf::Model model;
    ASSERT_TRUE(Load(path, model));
    EXPECT_EQ(model.asset.version, "2.0");
    EXPECT_EQ(model.defaultScene, -1);
    ASSERT_EQ(model.buffers.size(), 1u);
    const size_t positionBytes = (3 + 6 + 3) * 12;
    EXPECT_EQ(model.buffers[0].data.size(), 2 * positionBytes);
    ASSERT_EQ(model.bufferViews.size(), 2u);
    EXPECT_EQ(model.bufferViews[0].byteOffset, 0u);
    EXPECT_EQ(model.bufferViews[0].byteLength, positionBytes);
    EXPECT_EQ(model.bufferViews[1].byteOffset, positionBytes);
    EXPECT_EQ(model.bufferViews[1].byteLength, positionBytes);
    EXPECT_EQ(model.bufferViews[0].target, TINYGLTF_TARGET_ARRAY_BUFFER);

    // Instances 1 (triangle), 2 (terrain), 3 (glowing) and 4 (triangle again).
    ASSERT_EQ(model.accessors.size(), 8u);
    const size_t positionOffsets[] = {0, 36, 108, 0};
    const size_t counts[] = {3, 6, 3, 3};
    for (size_t i = 0; i < 4; ++i)
    {
        const tinygltf::Accessor& positions = model.accessors[2 * i];
        const tinygltf::Accessor& normals = model.accessors[2 * i + 1];
        EXPECT_EQ(positions.bufferView, 0);
        EXPECT_EQ(normals.bufferView, 1);
        EXPECT_EQ(positions.byteOffset, positionOffsets[i]);
        EXPECT_EQ(normals.byteOffset, positionOffsets[i]);
        EXPECT_EQ(positions.count, counts[i]);
        EXPECT_EQ(normals.count, counts[i]);
        EXPECT_EQ(positions.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
        EXPECT_EQ(positions.type, TINYGLTF_TYPE_VEC3);
    }
    EXPECT_EQ(model.accessors[0].minValues, (std::vector<double>{0, 0, -1}));
    EXPECT_EQ(model.accessors[0].maxValues, (std::vector<double>{1, 2, 0}));

    // Red and the ground's white; the glowing red differs in emission only.
    ASSERT_EQ(model.materials.size(), 3u);
    const tinygltf::Material& first = model.materials[0];
    EXPECT_EQ(first.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(first.pbrMetallicRoughness.metallicFactor, 0.25);
    EXPECT_DOUBLE_EQ(first.pbrMetallicRoughness.roughnessFactor, 0.75);
    EXPECT_TRUE(first.doubleSided);
    EXPECT_EQ(first.alphaMode, "OPAQUE");
    EXPECT_EQ(model.materials[2].emissiveFactor, (std::vector<double>{0, 3, 0}));

    ASSERT_EQ(model.meshes.size(), 1u);
    const std::vector<tinygltf::Primitive>& primitives = model.meshes[0].primitives;
    ASSERT_EQ(primitives.size(), 4u);
    const int materials[] = {0, 1, 2, 0};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(primitives[i].attributes.at("POSITION"), static_cast<int>(2 * i));
        EXPECT_EQ(primitives[i].attributes.at("NORMAL"), static_cast<int>(2 * i + 1));
        EXPECT_EQ(primitives[i].material, materials[i]);
        EXPECT_EQ(primitives[i].mode, TINYGLTF_MODE_TRIANGLES);
        EXPECT_EQ(primitives[i].indices, -1);
    }
    ASSERT_EQ(model.nodes.size(), 1u);
    EXPECT_EQ(model.nodes[0].mesh, 0);
    ASSERT_EQ(model.scenes.size(), 1u);
    EXPECT_EQ(model.scenes[0].nodes, (std::vector<int>{0}));
}

TEST(GltfExport, ReportsWhatItCouldNotWrite)
{
    TempDir dir;
    Scene groundOnly;
    AddGroundPlane(groundOnly);
    ASSERT_TRUE(groundOnly.Build());
    {
        LogCapture log;
        EXPECT_FALSE(groundOnly.ExportGltf(dir.File("ground.gltf")));
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Error));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("ground.gltf")));

    Scene scene;
    AddGroundPlane(scene);
    Fill(*scene.GetMeshForMaterial(Make({0, 1, 0}, {0, 0, 0}, 0, 1)), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ASSERT_TRUE(scene.Build());
    LogCapture log;
    EXPECT_FALSE(scene.ExportGltf(dir.File("missing/dir/scene.gltf")));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_NE(log.entries[0].text.find("missing/dir/scene.gltf"), std::string::npos);
}
