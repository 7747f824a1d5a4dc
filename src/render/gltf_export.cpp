#include "render/scene.h"

#include "core/file.h"
#include "core/log.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace
{
void AppendFloats(std::vector<unsigned char>& buffer, const std::vector<glm::vec3>& values)
{
    const size_t bytes = values.size() * sizeof(glm::vec3);
    const size_t start = buffer.size();
    buffer.resize(start + bytes);
    if (bytes > 0)
        std::memcpy(buffer.data() + start, values.data(), bytes);
}

const char* const kEmissiveStrength = "KHR_materials_emissive_strength";

bool Exported(const SceneMesh& mesh) { return !mesh.isGround && mesh.vertices.size() >= 3; }
} // namespace

bool Scene::ExportGltf(const std::string& path, std::string* reason) const
{
    tinygltf::Model model;
    tinygltf::Buffer buffer;

    std::vector<size_t> positionOffset(meshes.size(), 0);
    std::vector<size_t> normalOffset(meshes.size(), 0);
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        if (!Exported(*meshes[i]))
            continue;
        positionOffset[i] = buffer.data.size();
        AppendFloats(buffer.data, meshes[i]->vertices);
    }
    const size_t positionBytes = buffer.data.size();
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        if (!Exported(*meshes[i]))
            continue;
        normalOffset[i] = buffer.data.size() - positionBytes;
        AppendFloats(buffer.data, meshes[i]->normals);
    }

    // Each accessor gets a buffer view of its own: views that several vertex accessors share
    // would need a byte stride. The position views come first, then the normal views, so that a
    // scene of one mesh keeps the layout of view 0 for the positions and view 1 for the normals.
    std::vector<tinygltf::BufferView> positionViews;
    std::vector<tinygltf::BufferView> normalViews;
    auto view = [](size_t offset, size_t length) {
        tinygltf::BufferView bufferView;
        bufferView.buffer = 0;
        bufferView.byteOffset = offset;
        bufferView.byteLength = length;
        bufferView.target = TINYGLTF_TARGET_ARRAY_BUFFER;
        return bufferView;
    };

    bool usesEmissiveStrength = false;
    tinygltf::Mesh mesh;
    for (const MeshInstance& instance : instances)
    {
        if (instance.meshIndex < 0 || static_cast<size_t>(instance.meshIndex) >= meshes.size())
            continue;
        const SceneMesh& source = *meshes[static_cast<size_t>(instance.meshIndex)];
        if (!Exported(source))
            continue;

        const size_t meshIndex = static_cast<size_t>(instance.meshIndex);
        positionViews.push_back(view(positionOffset[meshIndex], source.vertices.size() * sizeof(glm::vec3)));
        normalViews.push_back(view(positionBytes + normalOffset[meshIndex], source.normals.size() * sizeof(glm::vec3)));

        tinygltf::Accessor positions;
        positions.bufferView = static_cast<int>(positionViews.size() - 1);
        positions.byteOffset = 0;
        positions.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        positions.type = TINYGLTF_TYPE_VEC3;
        positions.count = source.vertices.size();
        Bounds box;
        for (const glm::vec3& vertex : source.vertices)
            box.Grow(vertex);
        positions.minValues = {box.min.x, box.min.y, box.min.z};
        positions.maxValues = {box.max.x, box.max.y, box.max.z};
        model.accessors.push_back(positions);

        tinygltf::Accessor normalAccessor;
        normalAccessor.bufferView = static_cast<int>(normalViews.size() - 1); // renumbered below
        normalAccessor.byteOffset = 0;
        normalAccessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        normalAccessor.type = TINYGLTF_TYPE_VEC3;
        normalAccessor.count = source.normals.size();
        model.accessors.push_back(normalAccessor);

        const Material& from = materials[static_cast<size_t>(instance.materialIndex)];
        tinygltf::Material material;
        material.pbrMetallicRoughness.baseColorFactor = {from.albedo.r, from.albedo.g, from.albedo.b, 1.0};
        material.pbrMetallicRoughness.metallicFactor = from.param.x;
        material.pbrMetallicRoughness.roughnessFactor = from.param.y;
        // The core format bounds the emissive factor to [0, 1]; brighter emission keeps its
        // colour there and carries its scale in the emissive-strength extension.
        const double strongest = std::max({from.emission.r, from.emission.g, from.emission.b});
        if (strongest > 1.0)
        {
            material.emissiveFactor = {from.emission.r / strongest, from.emission.g / strongest,
                                       from.emission.b / strongest};
            tinygltf::Value::Object strength;
            strength["emissiveStrength"] = tinygltf::Value(strongest);
            material.extensions[kEmissiveStrength] = tinygltf::Value(strength);
            usesEmissiveStrength = true;
        }
        else
        {
            material.emissiveFactor = {from.emission.r, from.emission.g, from.emission.b};
        }
        material.doubleSided = true;
        material.alphaMode = "OPAQUE";
        material.alphaCutoff = 0.5;
        int materialIndex = -1;
        for (size_t m = 0; m < model.materials.size(); ++m)
            if (model.materials[m] == material)
            {
                materialIndex = static_cast<int>(m);
                break;
            }
        if (materialIndex < 0)
        {
            model.materials.push_back(material);
            materialIndex = static_cast<int>(model.materials.size() - 1);
        }

        tinygltf::Primitive primitive;
        primitive.attributes["POSITION"] = static_cast<int>(model.accessors.size() - 2);
        primitive.attributes["NORMAL"] = static_cast<int>(model.accessors.size() - 1);
        primitive.material = materialIndex;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        mesh.primitives.push_back(primitive);
    }

    // A glTF mesh needs a primitive and a buffer at least a byte long: the ground alone makes none.
    if (mesh.primitives.empty())
    {
        LOG_ERROR("Nothing to export to %s: the scene holds only the ground plane\n", path.c_str());
        if (reason)
            *reason = "there is nothing to export: the scene holds only the ground plane";
        return false;
    }

    for (size_t a = 1; a < model.accessors.size(); a += 2)
        model.accessors[a].bufferView += static_cast<int>(positionViews.size());
    model.bufferViews = positionViews;
    model.bufferViews.insert(model.bufferViews.end(), normalViews.begin(), normalViews.end());

    tinygltf::Node node;
    node.mesh = 0;
    tinygltf::Scene scene;
    scene.nodes.push_back(0);

    model.meshes.push_back(mesh);
    model.nodes.push_back(node);
    model.scenes.push_back(scene);
    // Viewers show the default scene; without one some show nothing.
    model.defaultScene = 0;
    model.buffers.push_back(buffer);
    if (usesEmissiveStrength)
        model.extensionsUsed.push_back(kEmissiveStrength);
    model.asset.version = "2.0";
    model.asset.generator = "tinygltf";

    // Written whole beside the file, then put in its place: a failed export leaves an earlier one
    // as it was.
    std::ostringstream text;
    tinygltf::TinyGLTF writer;
    int error = 0;
    if (!writer.WriteGltfSceneToStream(&model, text, true, false) || !FileReplace(path, text.str(), false, error))
    {
        const std::string why = error != 0 ? FileErrorText(error) : "its glTF text could not be made";
        LOG_ERROR("Could not write glTF file %s: %s\n", path.c_str(), why.c_str());
        if (reason)
            *reason = why;
        return false;
    }
    return true;
}
