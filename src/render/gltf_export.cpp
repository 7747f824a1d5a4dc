#include "render/scene.h"

#include "core/file.h"
#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const char* const kEmissiveStrength = "KHR_materials_emissive_strength";
const char* const kBufferUriPrefix = "data:application/octet-stream;base64,";

bool Exported(const SceneMesh& mesh) { return !mesh.isGround && (mesh.IsPacked() || mesh.vertices.size() >= 3); }

// A mesh's positions or normals in the mesh's own order, wherever they are held: in the mesh, or,
// once the scene has packed it, in the scene's arrays in leaf order.
class MeshValues
{
public:
    MeshValues(const Scene& owner, const SceneMesh& of, bool normalValues)
        : scene(owner), mesh(of), normals(normalValues), own(normalValues ? of.normals : of.vertices)
    {
    }

    size_t Count() const { return mesh.IsPacked() ? 3 * mesh.leafSlots.size() : own.size(); }

    // Hands every value to use(first, count) in order, a piece of at most a few thousand at a time.
    template <typename Use>
    void ForEachPiece(const Use& use) const
    {
        if (!mesh.IsPacked())
        {
            if (!own.empty())
                use(own.data(), own.size());
            return;
        }
        constexpr size_t kPieceTriangles = 1024;
        // Slots this far ahead are fetched early: the packed triangles lie scattered.
        constexpr size_t kAhead = 16;
        glm::vec3 piece[3 * kPieceTriangles];
        const std::vector<int32_t>& slots = mesh.leafSlots;
        const size_t base = 3 * static_cast<size_t>(mesh.firstPacked);
        for (size_t first = 0; first < slots.size(); first += kPieceTriangles)
        {
            const size_t count = std::min(kPieceTriangles, slots.size() - first);
            for (size_t t = 0; t < count; ++t)
            {
                if (first + t + kAhead < slots.size())
                {
                    const size_t ahead = base + 3 * static_cast<size_t>(slots[first + t + kAhead]);
                    __builtin_prefetch(normals ? static_cast<const void*>(&scene.normals[ahead])
                                               : static_cast<const void*>(&scene.vertices[ahead]));
                }
                const size_t at = base + 3 * static_cast<size_t>(slots[first + t]);
                for (size_t k = 0; k < 3; ++k)
                    piece[3 * t + k] = normals ? scene.normals[at + k] : glm::vec3(scene.vertices[at + k]);
            }
            use(piece, 3 * count);
        }
    }

private:
    const Scene& scene;
    const SceneMesh& mesh;
    bool normals;
    const std::vector<glm::vec3>& own;
};

// The text of the file, handed to the sink a block at a time: the file is never held whole.
class GltfWriter
{
public:
    explicit GltfWriter(const FileSink& fileSink) : sink(fileSink) { block.reserve(kBlockBytes + 4096); }

    void Text(const char* text) { Append(text, std::strlen(text)); }
    void Text(const std::string& text) { Append(text.data(), text.size()); }
    void Number(double value)
    {
        // JSON has no text for NaN or infinity; such a value is written as 0.
        if (!std::isfinite(value))
            value = 0.0;
        char text[32];
        const std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
        Append(text, static_cast<size_t>(end.ptr - text));
    }
    void Integer(size_t value) { Text(std::to_string(value)); }

    // Base64 of the bytes, continuing the bytes given before (up to two wait for their group).
    void Base64(const void* data, size_t size)
    {
        if (failed)
            return;
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        size_t i = 0;
        while (carried > 0 && carried < 3 && i < size)
            carry[carried++] = bytes[i++];
        if (carried == 3)
        {
            EncodeGroup(carry);
            carried = 0;
        }
        for (; i + 3 <= size; i += 3)
        {
            EncodeGroup(bytes + i);
            if (block.size() >= kBlockBytes && !Flush())
                return;
        }
        while (i < size)
            carry[carried++] = bytes[i++];
    }
    // The last bytes of the base64 text, with its padding.
    void EndBase64()
    {
        if (carried == 0)
            return;
        const unsigned char group[3] = {carry[0], static_cast<unsigned char>(carried > 1 ? carry[1] : 0), 0};
        const size_t start = block.size();
        EncodeGroup(group);
        block[start + 3] = '=';
        if (carried == 1)
            block[start + 2] = '=';
        carried = 0;
    }

    bool Flush()
    {
        if (failed || block.empty())
            return !failed;
        failed = !sink(block.data(), block.size());
        block.clear();
        return !failed;
    }
    bool Failed() const { return failed; }

private:
    static constexpr size_t kBlockBytes = size_t{1} << 20;

    void Append(const char* text, size_t size)
    {
        if (failed)
            return;
        block.append(text, size);
        if (block.size() >= kBlockBytes)
            Flush();
    }
    void EncodeGroup(const unsigned char* group)
    {
        static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const uint32_t bits = (uint32_t{group[0]} << 16) | (uint32_t{group[1]} << 8) | group[2];
        const char text[4] = {kDigits[(bits >> 18) & 63], kDigits[(bits >> 12) & 63], kDigits[(bits >> 6) & 63],
                              kDigits[bits & 63]};
        block.append(text, 4);
    }

    const FileSink& sink;
    std::string block;
    unsigned char carry[3] = {0, 0, 0};
    size_t carried = 0;
    bool failed = false;
};

// A glTF material as written: the scene's material in the format's terms, emission brighter than
// 1 split into a colour within [0, 1] and a strength.
struct GltfMaterial
{
    double baseColor[3] = {1.0, 1.0, 1.0};
    double metallic = 0.0;
    double roughness = 1.0;
    double emissive[3] = {0.0, 0.0, 0.0};
    double strength = 1.0;

    bool operator==(const GltfMaterial& other) const
    {
        return std::equal(baseColor, baseColor + 3, other.baseColor) && metallic == other.metallic &&
               roughness == other.roughness && std::equal(emissive, emissive + 3, other.emissive) &&
               strength == other.strength;
    }
};

GltfMaterial ToGltf(const Material& from)
{
    GltfMaterial material;
    material.baseColor[0] = from.albedo.r;
    material.baseColor[1] = from.albedo.g;
    material.baseColor[2] = from.albedo.b;
    material.metallic = from.param.x;
    material.roughness = from.param.y;
    // The core format bounds the emissive factor to [0, 1]; brighter emission keeps its colour
    // there and carries its scale in the emissive-strength extension.
    const double emission[3] = {from.emission.r, from.emission.g, from.emission.b};
    const double strongest = std::max({emission[0], emission[1], emission[2]});
    const double scale = strongest > 1.0 ? strongest : 1.0;
    for (int c = 0; c < 3; ++c)
        material.emissive[c] = emission[c] / scale;
    material.strength = scale;
    return material;
}

// One primitive of the mesh: the scene mesh it writes and its material in the file.
struct Primitive
{
    size_t mesh = 0;
    size_t material = 0;
};

// What the file holds, laid out before a byte is written: where each exported mesh's positions and
// normals start in the buffer and its box, the primitives and the distinct materials.
struct GltfLayout
{
    std::vector<size_t> positionOffset;
    std::vector<size_t> normalOffset;
    std::vector<Bounds> boxes;
    size_t bufferBytes = 0;
    std::vector<Primitive> primitives;
    std::vector<GltfMaterial> materials;
};

// The buffer's layout: every exported mesh's positions, then their normals.
void LayOutBuffer(const Scene& scene, GltfLayout& layout)
{
    const std::vector<MemBlock<SceneMesh>>& meshes = scene.meshes;
    layout.positionOffset.assign(meshes.size(), 0);
    layout.normalOffset.assign(meshes.size(), 0);
    layout.boxes.assign(meshes.size(), Bounds());
    size_t positionBytes = 0;
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        if (!Exported(*meshes[i]))
            continue;
        layout.positionOffset[i] = positionBytes;
        positionBytes += MeshValues(scene, *meshes[i], false).Count() * sizeof(glm::vec3);
    }
    layout.bufferBytes = positionBytes;
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        if (!Exported(*meshes[i]))
            continue;
        layout.normalOffset[i] = layout.bufferBytes;
        layout.bufferBytes += MeshValues(scene, *meshes[i], true).Count() * sizeof(glm::vec3);
    }
}

// A primitive per instance of an exported mesh, each mesh's box and the distinct materials.
void LayOutPrimitives(const Scene& scene, GltfLayout& layout)
{
    const std::vector<MemBlock<SceneMesh>>& meshes = scene.meshes;
    std::vector<bool> boxed(meshes.size(), false);
    for (const MeshInstance& instance : scene.instances)
    {
        if (instance.meshIndex < 0 || static_cast<size_t>(instance.meshIndex) >= meshes.size())
            continue;
        const size_t meshIndex = static_cast<size_t>(instance.meshIndex);
        const SceneMesh& source = *meshes[meshIndex];
        if (!Exported(source))
            continue;
        if (!boxed[meshIndex])
        {
            Bounds& box = layout.boxes[meshIndex];
            MeshValues(scene, source, false).ForEachPiece([&box](const glm::vec3* values, size_t count) {
                for (size_t i = 0; i < count; ++i)
                    box.Grow(values[i]);
            });
            boxed[meshIndex] = true;
        }
        const GltfMaterial material = ToGltf(scene.materials[static_cast<size_t>(instance.materialIndex)]);
        const auto found = std::find(layout.materials.begin(), layout.materials.end(), material);
        const size_t materialIndex = static_cast<size_t>(found - layout.materials.begin());
        if (found == layout.materials.end())
            layout.materials.push_back(material);
        layout.primitives.push_back({meshIndex, materialIndex});
    }
}

void WriteTriple(GltfWriter& out, const double* values)
{
    out.Text("[");
    for (int c = 0; c < 3; ++c)
    {
        if (c > 0)
            out.Text(", ");
        out.Number(values[c]);
    }
    out.Text("]");
}

void WriteCorner(GltfWriter& out, const glm::vec3& v)
{
    const double values[3] = {v.x, v.y, v.z};
    WriteTriple(out, values);
}

// Each accessor gets a buffer view of its own: views that several vertex accessors share would
// need a byte stride. The position views come first, then the normal views, so that a scene of one
// mesh keeps the layout of view 0 for the positions and view 1 for the normals.
void WriteAccessors(GltfWriter& out, const Scene& scene, const GltfLayout& layout)
{
    const std::vector<Primitive>& primitives = layout.primitives;
    out.Text("{\n  \"accessors\": [");
    for (size_t p = 0; p < primitives.size(); ++p)
    {
        const SceneMesh& mesh = *scene.meshes[primitives[p].mesh];
        const Bounds& box = layout.boxes[primitives[p].mesh];
        out.Text(p > 0 ? ",\n    {\n" : "\n    {\n");
        out.Text("      \"bufferView\": ");
        out.Integer(p);
        out.Text(",\n      \"byteOffset\": 0,\n      \"componentType\": 5126,\n      \"count\": ");
        out.Integer(MeshValues(scene, mesh, false).Count());
        out.Text(",\n      \"max\": ");
        WriteCorner(out, box.max);
        out.Text(",\n      \"min\": ");
        WriteCorner(out, box.min);
        out.Text(",\n      \"type\": \"VEC3\"\n    },\n    {\n      \"bufferView\": ");
        out.Integer(primitives.size() + p);
        out.Text(",\n      \"byteOffset\": 0,\n      \"componentType\": 5126,\n      \"count\": ");
        out.Integer(MeshValues(scene, mesh, true).Count());
        out.Text(",\n      \"type\": \"VEC3\"\n    }");
    }
    out.Text("\n  ],\n  \"asset\": {\n    \"generator\": \"tinygltf\",\n    \"version\": \"2.0\"\n  },\n");
}

void WriteBufferViews(GltfWriter& out, const Scene& scene, const GltfLayout& layout)
{
    const std::vector<Primitive>& primitives = layout.primitives;
    out.Text("  \"bufferViews\": [");
    for (size_t v = 0; v < 2 * primitives.size(); ++v)
    {
        const bool normals = v >= primitives.size();
        const size_t meshIndex = primitives[normals ? v - primitives.size() : v].mesh;
        out.Text(v > 0 ? ",\n    {\n" : "\n    {\n");
        out.Text("      \"buffer\": 0,\n      \"byteLength\": ");
        out.Integer(MeshValues(scene, *scene.meshes[meshIndex], normals).Count() * sizeof(glm::vec3));
        out.Text(",\n      \"byteOffset\": ");
        out.Integer(normals ? layout.normalOffset[meshIndex] : layout.positionOffset[meshIndex]);
        out.Text(",\n      \"target\": 34962\n    }");
    }
    out.Text("\n  ],\n");
}

// The buffer: every exported mesh's positions, then their normals, as base64 text.
void WriteBuffer(GltfWriter& out, const Scene& scene, const GltfLayout& layout)
{
    out.Text("  \"buffers\": [\n    {\n      \"byteLength\": ");
    out.Integer(layout.bufferBytes);
    out.Text(",\n      \"uri\": \"");
    out.Text(kBufferUriPrefix);
    for (int part = 0; part < 2; ++part)
        for (const MemBlock<SceneMesh>& mesh : scene.meshes)
        {
            if (!Exported(*mesh))
                continue;
            MeshValues(scene, *mesh, part == 1).ForEachPiece([&out](const glm::vec3* values, size_t count) {
                out.Base64(values, count * sizeof(glm::vec3));
            });
        }
    out.EndBase64();
    out.Text("\"\n    }\n  ],\n");
}

void WriteMaterials(GltfWriter& out, const std::vector<GltfMaterial>& materials)
{
    if (std::any_of(materials.begin(), materials.end(), [](const GltfMaterial& m) { return m.strength > 1.0; }))
    {
        out.Text("  \"extensionsUsed\": [\n    \"");
        out.Text(kEmissiveStrength);
        out.Text("\"\n  ],\n");
    }
    out.Text("  \"materials\": [");
    for (size_t m = 0; m < materials.size(); ++m)
    {
        const GltfMaterial& material = materials[m];
        out.Text(m > 0 ? ",\n    {\n" : "\n    {\n");
        // No "alphaCutoff": it belongs to "MASK" alone, and readers take 0.5 without it.
        out.Text("      \"alphaMode\": \"OPAQUE\",\n      \"doubleSided\": true,\n");
        out.Text("      \"emissiveFactor\": ");
        WriteTriple(out, material.emissive);
        if (material.strength > 1.0)
        {
            out.Text(",\n      \"extensions\": {\n        \"");
            out.Text(kEmissiveStrength);
            out.Text("\": {\n          \"emissiveStrength\": ");
            out.Number(material.strength);
            out.Text("\n        }\n      }");
        }
        out.Text(",\n      \"pbrMetallicRoughness\": {\n        \"baseColorFactor\": [");
        for (int c = 0; c < 3; ++c)
        {
            out.Number(material.baseColor[c]);
            out.Text(", ");
        }
        out.Text("1.0],\n        \"metallicFactor\": ");
        out.Number(material.metallic);
        out.Text(",\n        \"roughnessFactor\": ");
        out.Number(material.roughness);
        out.Text("\n      }\n    }");
    }
    out.Text("\n  ],\n");
}

// One mesh of every primitive, in one node of the one scene.
void WriteMeshAndScene(GltfWriter& out, const std::vector<Primitive>& primitives)
{
    out.Text("  \"meshes\": [\n    {\n      \"primitives\": [");
    for (size_t p = 0; p < primitives.size(); ++p)
    {
        out.Text(p > 0 ? ",\n        {\n" : "\n        {\n");
        out.Text("          \"attributes\": {\n            \"NORMAL\": ");
        out.Integer(2 * p + 1);
        out.Text(",\n            \"POSITION\": ");
        out.Integer(2 * p);
        out.Text("\n          },\n          \"material\": ");
        out.Integer(primitives[p].material);
        out.Text(",\n          \"mode\": 4\n        }");
    }
    out.Text("\n      ]\n    }\n  ],\n");
    // Viewers show the default scene; without one some show nothing.
    out.Text("  \"nodes\": [\n    {\n      \"mesh\": 0\n    }\n  ],\n  \"scene\": 0,\n");
    out.Text("  \"scenes\": [\n    {\n      \"nodes\": [\n        0\n      ]\n    }\n  ]\n}\n");
}
} // namespace

bool Scene::ExportGltf(const std::string& path, std::string* reason) const
{
    GltfLayout layout;
    LayOutBuffer(*this, layout);
    LayOutPrimitives(*this, layout);
    // A glTF mesh needs a primitive and a buffer at least a byte long: the ground alone makes none.
    if (layout.primitives.empty())
    {
        LOG_ERROR("Nothing to export to %s: the scene holds only the ground plane\n", path.c_str());
        if (reason)
            *reason = "there is nothing to export: the scene holds only the ground plane";
        return false;
    }

    const auto produce = [&](const FileSink& sink) {
        GltfWriter out(sink);
        WriteAccessors(out, *this, layout);
        WriteBufferViews(out, *this, layout);
        WriteBuffer(out, *this, layout);
        WriteMaterials(out, layout.materials);
        WriteMeshAndScene(out, layout.primitives);
        return out.Flush();
    };

    // Written beside the file, then put in its place: a failed export leaves an earlier one as it was.
    int error = 0;
    errno = 0;
    if (!FileReplace(path, produce, false, error))
    {
        const std::string why = error != 0 ? FileErrorText(error) : "its glTF text could not be made";
        LOG_ERROR("Could not write glTF file %s: %s\n", path.c_str(), why.c_str());
        if (reason)
            *reason = why;
        return false;
    }
    return true;
}
