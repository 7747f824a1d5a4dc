#include "render/scene.h"

#include "support/capture.h"
#include "support/file_size_limit.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <tiny_gltf.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char** environ;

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
// What the Khronos validator said about a file: its exit status (the error count, or above 100
// when it could not run), its messages and its warning count (-1 when it gave none).
struct Validation
{
    int status = -1;
    int warnings = -1;
    std::string messages;
};

Validation Validate(const std::string& file, const TempDir& dir)
{
    Validation result;
    const std::string report = dir.File("validator.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = QM_NODE_PROGRAM, script = QM_GLTF_VALIDATE_SCRIPT, folder = QM_GLTF_VALIDATOR_DIR;
    std::string input = file;
    std::vector<char*> argv = {program.data(), script.data(), folder.data(), input.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        result.messages = "could not start " + program;
        return result;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.messages = TempDir::Read(report);
    const size_t counts = result.messages.rfind("counts ");
    int errors = 0;
    if (counts != std::string::npos &&
        std::sscanf(result.messages.c_str() + counts, "counts %d %d", &errors, &result.warnings) != 2)
        result.warnings = -1;
    return result;
}

// Neither errors nor warnings: a reader may act on a warning as on an error.
void ExpectValid(const std::string& file, const TempDir& dir)
{
    const Validation validation = Validate(file, dir);
    EXPECT_EQ(validation.status, 0) << "glTF validator (" << QM_GLTF_VALIDATOR_DIR << "):\n" << validation.messages;
    EXPECT_EQ(validation.warnings, 0) << "glTF validator (" << QM_GLTF_VALIDATOR_DIR << "):\n" << validation.messages;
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
    EXPECT_EQ(model.defaultScene, 0);
    ASSERT_EQ(model.buffers.size(), 1u);
    const size_t positionBytes = (3 + 6 + 3) * 12;
    EXPECT_EQ(model.buffers[0].data.size(), 2 * positionBytes);

    // Instances 1 (triangle), 2 (terrain), 3 (glowing) and 4 (triangle again): a view of its
    // own for each accessor, the position views first, over the bytes of the instance's mesh.
    ASSERT_EQ(model.accessors.size(), 8u);
    ASSERT_EQ(model.bufferViews.size(), 8u);
    const size_t positionOffsets[] = {0, 36, 108, 0};
    const size_t counts[] = {3, 6, 3, 3};
    for (size_t i = 0; i < 4; ++i)
    {
        const tinygltf::Accessor& positions = model.accessors[2 * i];
        const tinygltf::Accessor& normals = model.accessors[2 * i + 1];
        ASSERT_EQ(positions.bufferView, static_cast<int>(i));
        ASSERT_EQ(normals.bufferView, static_cast<int>(4 + i));
        EXPECT_EQ(positions.byteOffset, 0u);
        EXPECT_EQ(normals.byteOffset, 0u);
        const tinygltf::BufferView& positionView = model.bufferViews[i];
        const tinygltf::BufferView& normalView = model.bufferViews[4 + i];
        EXPECT_EQ(positionView.byteOffset, positionOffsets[i]);
        EXPECT_EQ(positionView.byteLength, 12 * counts[i]);
        EXPECT_EQ(normalView.byteOffset, positionBytes + positionOffsets[i]);
        EXPECT_EQ(normalView.byteLength, 12 * counts[i]);
        EXPECT_EQ(positionView.byteStride, 0u);
        EXPECT_EQ(positionView.target, TINYGLTF_TARGET_ARRAY_BUFFER);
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
    // Emission above 1 keeps its colour in the factor and its scale in the strength extension.
    EXPECT_EQ(model.materials[2].emissiveFactor, (std::vector<double>{0, 1, 0}));
    ASSERT_EQ(model.materials[2].extensions.count("KHR_materials_emissive_strength"), 1u);
    EXPECT_DOUBLE_EQ(
        model.materials[2].extensions.at("KHR_materials_emissive_strength").Get("emissiveStrength").GetNumberAsDouble(),
        3.0);
    EXPECT_EQ(model.extensionsUsed, (std::vector<std::string>{"KHR_materials_emissive_strength"}));
    EXPECT_TRUE(model.materials[0].extensions.empty());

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
    ExpectValid(path, dir);
}

TEST(GltfExport, ValidWithOneAndWithSeveralMaterials)
{
    // Two single-triangle meshes of two materials: the smallest scene whose accessors used to
    // share views at different offsets without a stride.
    TempDir dir;
    Scene two;
    AddGroundPlane(two);
    Fill(*two.GetMeshForMaterial(Make({1, 0, 0}, {0, 0, 0}, 0, 1)), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    Fill(*two.GetMeshForMaterial(Make({0, 0, 1}, {0, 0, 0}, 1, 0.2f)), {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
    ASSERT_TRUE(two.Build());
    const std::string twoPath = dir.File("two.gltf");
    ASSERT_TRUE(two.ExportGltf(twoPath));
    ExpectValid(twoPath, dir);
    tinygltf::Model model;
    ASSERT_TRUE(Load(twoPath, model));
    EXPECT_EQ(model.materials.size(), 2u);
    EXPECT_EQ(model.meshes[0].primitives.size(), 2u);

    // One material keeps the two-view layout: positions in view 0, normals in view 1.
    Scene one;
    AddGroundPlane(one);
    Fill(*one.GetMeshForMaterial(Make({0, 1, 0}, {0, 0, 0}, 0, 1)),
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {2, 1, 0}});
    ASSERT_TRUE(one.Build());
    const std::string onePath = dir.File("one.gltf");
    ASSERT_TRUE(one.ExportGltf(onePath));
    ExpectValid(onePath, dir);
    tinygltf::Model single;
    ASSERT_TRUE(Load(onePath, single));
    ASSERT_EQ(single.bufferViews.size(), 2u);
    EXPECT_EQ(single.bufferViews[0].byteOffset, 0u);
    EXPECT_EQ(single.bufferViews[0].byteLength, 72u);
    EXPECT_EQ(single.bufferViews[1].byteOffset, 72u);
    EXPECT_EQ(single.bufferViews[1].byteLength, 72u);
    ASSERT_EQ(single.accessors.size(), 2u);
    EXPECT_EQ(single.accessors[0].bufferView, 0);
    EXPECT_EQ(single.accessors[1].bufferView, 1);
    EXPECT_EQ(single.defaultScene, 0);
}

// The build gives back the arrays of meshes the packed arrays hold whole, and the export reads
// those in leaf order: the file must be the one the meshes wrote before the build, byte for byte.
// Large enough to build on a pool, with normals of every vertex its own; a mesh with a vertex
// short of a triangle and one with fewer normals than vertices keep their arrays.
TEST(GltfExport, BuiltSceneWritesTheFileItsMeshesWroteBeforeTheBuild)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-50.0f, 50.0f);
    Scene scene;
    AddGroundPlane(scene);
    for (int triangles : {12000, 6000})
    {
        SceneMesh* mesh =
            scene.GetMeshForMaterial(Make({0.3f, 0.001f * static_cast<float>(triangles), 0.2f}, {0, 0, 0}, 0, 1));
        for (int v = 0; v < 3 * triangles; ++v)
        {
            // Zeros of both signs, whose order in a box's growth shows.
            const float x = v % 11 == 0 ? (v % 2 ? 0.0f : -0.0f) : unit(random);
            mesh->vertices.emplace_back(x, unit(random), unit(random));
            mesh->normals.push_back(glm::normalize(glm::vec3(unit(random), unit(random), 1.0f)));
        }
    }
    SceneMesh* trailing = scene.GetMeshForMaterial(Make({0, 1, 0}, {0, 0, 0}, 0, 1));
    Fill(*trailing, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {4, 4, 4}});
    SceneMesh* fewNormals = scene.GetMeshForMaterial(Make({0, 0, 1}, {0, 0, 0}, 0, 1));
    fewNormals->vertices = {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {2, 0, 2}, {3, 0, 2}, {2, 1, 2}};
    fewNormals->normals = {{0, 0, 1}, {0, 1, 0}};
    scene.instances.push_back({1, scene.instances[2].materialIndex});

    TempDir dir;
    ASSERT_TRUE(scene.ExportGltf(dir.File("before.gltf")));
    ASSERT_TRUE(scene.Build());
    ASSERT_TRUE(scene.ExportGltf(dir.File("after.gltf")));
    EXPECT_TRUE(scene.meshes[1]->IsPacked() && scene.meshes[2]->IsPacked());
    EXPECT_TRUE(scene.meshes[1]->vertices.empty() && scene.meshes[1]->normals.empty()) << "the arrays were given back";
    EXPECT_FALSE(trailing->IsPacked() || fewNormals->IsPacked());
    EXPECT_EQ(scene.meshes[1]->TriangleCount(), 12000);
    const std::string before = TempDir::Read(dir.File("before.gltf"));
    const std::string after = TempDir::Read(dir.File("after.gltf"));
    ASSERT_EQ(before.size(), after.size());
    EXPECT_TRUE(before == after) << "the files differ from byte "
                                 << std::mismatch(before.begin(), before.end(), after.begin()).first - before.begin();
}

TEST(GltfExport, ReportsWhatItCouldNotWrite)
{
    TempDir dir;
    Scene groundOnly;
    AddGroundPlane(groundOnly);
    ASSERT_TRUE(groundOnly.Build());
    {
        LogCapture log;
        std::string reason;
        EXPECT_FALSE(groundOnly.ExportGltf(dir.File("ground.gltf"), &reason));
        EXPECT_EQ(reason, "there is nothing to export: the scene holds only the ground plane");
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Error));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("ground.gltf")));

    Scene scene;
    AddGroundPlane(scene);
    Fill(*scene.GetMeshForMaterial(Make({0, 1, 0}, {0, 0, 0}, 0, 1)), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ASSERT_TRUE(scene.Build());
    {
        LogCapture log;
        EXPECT_FALSE(scene.ExportGltf(dir.File("missing/dir/scene.gltf")));
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_NE(log.entries[0].text.find("missing/dir/scene.gltf"), std::string::npos);
    }

    // A disk that fills up part way leaves the earlier export whole.
    const std::string earlier = dir.File("earlier.gltf");
    ASSERT_TRUE(scene.ExportGltf(earlier));
    const std::string before = TempDir::Read(earlier);
    {
        LogCapture log;
        FileSizeLimit full(before.size() / 2);
        std::string reason;
        EXPECT_FALSE(scene.ExportGltf(earlier, &reason));
        EXPECT_EQ(reason, std::strerror(EFBIG));
    }
    EXPECT_EQ(TempDir::Read(earlier), before);
}

// The export writes as it goes: above the scene it holds about one block of the file, not the
// file. Run in a process of its own, with the peak resident size reset just before the export and,
// where no sanitizer reserves address space of its own, an address-space limit that leaves room
// for half the file: an export that built the whole text first would fail there.
TEST(GltfExport, LargeSceneExportsWithinAFractionOfItsFileAboveTheScene)
{
    if (!IsPeakMemoryChild())
    {
        EXPECT_GE(PeakResidentKibOfThisTest(), 0) << "the export in its own process failed";
        return;
    }
    constexpr int kTriangles = 200000;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-100.0f, 100.0f);
    Scene scene;
    AddGroundPlane(scene);
    for (int m = 0; m < 4; ++m)
    {
        SceneMesh* mesh = scene.GetMeshForMaterial(Make({0.2f * static_cast<float>(m), 0.5f, 0.5f}, {0, 0, 0}, 0, 1));
        mesh->vertices.reserve(3 * kTriangles / 4);
        for (int v = 0; v < 3 * kTriangles / 4; ++v)
            mesh->vertices.emplace_back(unit(random), unit(random), unit(random));
        mesh->normals.assign(mesh->vertices.size(), glm::vec3(0, 1, 0));
    }
    // Positions and normals, 24 bytes a vertex, as base64: four characters for three bytes.
    const long fileKib = static_cast<long>(3 * kTriangles) * 24 / 3 * 4 / 1024;
    TempDir dir;
    const std::string path = dir.File("large.gltf");

    const long before = ReadStatusKib("VmRSS:");
    ASSERT_TRUE(ResetHighWater());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool limited = false;
#else
    rlimit previous = {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
    rlimit bound = previous;
    bound.rlim_cur = static_cast<rlim_t>(ReadStatusKib("VmSize:") + fileKib / 2) * 1024;
    const bool limited = setrlimit(RLIMIT_AS, &bound) == 0;
#endif
    const bool exported = scene.ExportGltf(path);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (limited)
        setrlimit(RLIMIT_AS, &previous);
#endif
    const long growth = ReadStatusKib("VmHWM:") - before;
    ASSERT_TRUE(exported);
    std::printf("Export of %ld KiB: peak %ld KiB above the scene%s\n", fileKib, growth,
                limited ? ", under an address-space limit" : "");
    EXPECT_GE(static_cast<long>(std::filesystem::file_size(path) / 1024), fileKib);
    EXPECT_LT(growth, fileKib / 2);

    tinygltf::Model model;
    ASSERT_TRUE(Load(path, model));
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes[0].primitives.size(), 4u);
    ASSERT_EQ(model.buffers.size(), 1u);
    ASSERT_EQ(model.buffers[0].data.size(), static_cast<size_t>(3 * kTriangles) * 24);
    float first[3];
    std::memcpy(first, model.buffers[0].data.data(), sizeof(first));
    EXPECT_EQ(glm::vec3(first[0], first[1], first[2]), scene.meshes[1]->vertices[0]);
    ExpectValid(path, dir);
}
