/*
 * Checks Tile: the place and size it derives from its ID, the meshes it keeps per style, the
 * memory it reports and the matrices it computes for a view. One helper hands out styles that live
 * for the whole run, the other compiles meshes of a known byte size. Scale and origin are there
 * from construction, while translation and mvp wait for update.
 */
#include "map/engine/map_projection.h"
#include "map/engine/mesh.h"
#include "map/engine/polygon_style.h"
#include "map/engine/texture.h"
#include "map/engine/tile.h"
#include "map/engine/vertex_layout.h"
#include "map/engine/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

using namespace MapEngine;

namespace
{
// A style that only carries its id: tiles index their mesh slots by it.
const Style& StyleWithId(uint32_t id)
{
    // The static map owns the styles, so a returned reference stays valid and the same id gives
    // the same object.
    static std::map<uint32_t, std::unique_ptr<PolygonStyle>> styles;
    auto& style = styles[id];
    if (!style)
    {
        style = std::make_unique<PolygonStyle>("style" + std::to_string(id));
        style->setId(id);
    }
    return *style;
}

std::unique_ptr<StyledMesh> CompiledMesh(size_t vertexCount, size_t indexCount)
{
    // One vertex takes 4 shorts, 4 bytes and 4 unsigned bytes: 8 + 4 + 4 = 16 bytes. With 2 bytes
    // per index, the memory test can work out a mesh's size from its two counts.
    auto layout = std::make_shared<VertexLayout>(std::vector<VertexAttrib>{{"a_position", 4, GL_SHORT, GL_FALSE},
                                                                           {"a_normal", 4, GL_BYTE, GL_TRUE},
                                                                           {"a_color", 4, GL_UNSIGNED_BYTE, GL_TRUE}});
    auto mesh = std::make_unique<Mesh<PolygonVertexNoUVs>>(layout, GL_TRIANGLES);
    std::vector<PolygonVertexNoUVs> vertices(vertexCount);
    std::vector<uint16_t> indices(indexCount, 0);
    EXPECT_TRUE(mesh->compile(vertices, indices, {{uint32_t(indexCount), uint32_t(vertexCount)}}));
    return mesh;
}
} // namespace

TEST(TileTest, ScaleAndOrigin)
{
    Tile world(TileID(0, 0, 0), 1, 2);
    // At zoom 0 one tile covers the world, as wide as the Web Mercator circumference 2 * pi *
    // 6378137 m. The origin is its south-west corner, half that width below zero on both axes.
    EXPECT_DOUBLE_EQ(world.scale, 40075016.68557849);
    EXPECT_DOUBLE_EQ(world.origin.x, -20037508.342789244);
    EXPECT_DOUBLE_EQ(world.origin.y, -20037508.342789244);
    EXPECT_FLOAT_EQ(world.modelMatrix[0][0], float(world.scale));
    EXPECT_FLOAT_EQ(world.modelMatrix[3][0], 0.0f);
    EXPECT_EQ(world.mvp, glm::mat4(1.0f));
    EXPECT_FALSE(world.proxy);

    // Column 1, row 0 at zoom 1 is the north-east quarter: rows count from the north, but the
    // origin is the southern corner, so it lies at (0, 0).
    Tile quarter(TileID(1, 0, 1), 1, 2);
    EXPECT_DOUBLE_EQ(quarter.scale, 20037508.342789244);
    EXPECT_NEAR(quarter.origin.x, 0.0, 1e-6);
    EXPECT_NEAR(quarter.origin.y, 0.0, 1e-6);
}

TEST(TileTest, MeshSlots)
{
    static_assert(std::is_same<decltype(std::declval<Tile&>().getMesh(std::declval<const Style&>())),
                               const std::unique_ptr<StyledMesh>&>::value,
                  "getMesh hands out read-only slots");
    Tile tile(TileID(0, 0, 0), 0, 0);
    tile.initGeometry(3);
    // Id 5 is past the 3 slots made above, so setMesh grows them to 5 + 1 = 6 and the ones between
    // stay null.
    tile.setMesh(StyleWithId(5), CompiledMesh(3, 3));
    EXPECT_EQ(tile.getMeshSlotCount(), 6u);
    EXPECT_EQ(tile.getMesh(StyleWithId(3)), nullptr);
    EXPECT_EQ(tile.getMesh(StyleWithId(4)), nullptr);
    EXPECT_NE(tile.getMesh(StyleWithId(5)), nullptr);

    // Beyond the slots: the one shared empty slot, and no growth.
    const std::unique_ptr<StyledMesh>& beyond = tile.getMesh(StyleWithId(40));
    EXPECT_EQ(beyond, nullptr);
    // The temporary tile lives until the end of this expression. The addresses match because the
    // empty slot belongs to neither tile.
    EXPECT_EQ(&beyond, &Tile(TileID(0, 0, 1), 0, 0).getMesh(StyleWithId(7)));
    EXPECT_EQ(tile.getMeshSlotCount(), 6u);

    tile.initGeometry(2);
    EXPECT_EQ(tile.getMeshSlotCount(), 2u);
    EXPECT_EQ(tile.getMesh(StyleWithId(5)), nullptr);
}

TEST(TileTest, MemoryUsage)
{
    Tile empty(TileID(0, 0, 0), 0, 0);
    EXPECT_EQ(empty.getMemoryUsage(), 0u);
    empty.setMesh(StyleWithId(0), CompiledMesh(10, 6));
    // 0 is not cached: the mesh added since counts.
    EXPECT_EQ(empty.getMemoryUsage(), 10u * 16 + 6 * 2);

    Tile tile(TileID(0, 0, 0), 0, 0);
    TextureSettings rgb;
    rgb.format = GL_RGB;
    auto texture = std::make_shared<Texture>(rgb);
    std::vector<uint8_t> pixels(3 * 2 * 3, 7);
    ASSERT_TRUE(texture->setPixelData(3, 2, 3, pixels.data(), pixels.size()));
    tile.rasters.push_back({TileID(0, 0, 0), texture});
    // A raster may have no texture and then counts as 0 bytes.
    tile.rasters.push_back({TileID(0, 0, 0), nullptr});
    tile.setMesh(StyleWithId(1), CompiledMesh(100, 150));
    EXPECT_EQ(tile.getMemoryUsage(), 3u * 2 * 3 + 100 * 16 + 150 * 2);
    // Cached once non-zero.
    tile.setMesh(StyleWithId(2), CompiledMesh(100, 150));
    // The second mesh's 1900 bytes are left out, so meshes and rasters must be in place before the
    // size is first asked for.
    EXPECT_EQ(tile.getMemoryUsage(), 3u * 2 * 3 + 100 * 16 + 150 * 2);
}

TEST(TileTest, UpdateTakesTheWorldCopyNearestTheCamera)
{
    View view(256, 256);
    const double half = MapProjection::metersPerTileAtZoom(0) / 2;
    view.setZoom(10);
    view.setPosition(half - 500.0, 0.0);
    view.update();

    // The first column east of the antimeridian.
    Tile tile(TileID(0, 511, 10), 0, 0);
    tile.update(view);
    // The translation is relative to the camera. With the origin at -half, plain is -half - (half
    // - 500) = 500 - 2 * half, almost a world to the west; one world width more puts the tile 500
    // m to the east.
    const double plain = tile.origin.x - view.getPosition().x;
    EXPECT_NEAR(tile.modelMatrix[3][0], plain + 2 * half, 1.0);
    EXPECT_NEAR(tile.modelMatrix[3][0], 500.0, 1.0);
    EXPECT_FLOAT_EQ(tile.modelMatrix[0][0], float(tile.scale));
    const glm::mat4 expected = view.getViewProjectionMatrix() * tile.modelMatrix;
    EXPECT_EQ(tile.mvp, expected);
}
