/*
 * Runs the map engine's GL classes on a real headless context and checks what GL then holds,
 * through queries and pixel reads. Each test makes its own GLStateCache once SetUp has made the
 * context, and calls resetForNewContext before using it. The cache is a local of the test body, so
 * it is destroyed, with the GL calls that takes, before TearDown removes the context. Raw GL binds
 * in the tests pass the cache by, so what it remembers can differ from what is bound.
 */
#include "map/engine/gl_state_cache.h"
#include "map/engine/mesh.h"
#include "map/engine/shader_program.h"
#include "map/engine/shader_source_builder.h"
#include "map/engine/texture.h"
#include "map/engine/vertex_layout.h"
#include "support/gl/gl_context.h"
#include "support/png.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace MapEngine;

namespace
{
// The map engine's GL layer on a headless llvmpipe context.
class MapEngineGlTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so the body makes no GL call
    // without a context.
    void SetUp() override { ASSERT_TRUE(context.Create()) << context.GetError(); }
    void TearDown() override { context.Destroy(); }

    HeadlessGlContext context;
};

struct QuadVertex
{
    float x;
    float y;
};

std::vector<uint8_t> ReadRgb(GLuint texture, int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    glBindTexture(GL_TEXTURE_2D, texture);
    // With the default alignment of 4 a row of three RGB pixels, 9 bytes, would be padded to 12,
    // and the second row would run past the 18 bytes of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}
} // namespace

TEST_F(MapEngineGlTest, OffscreenTargetIsCompleteAtFractionalScalesAndFollowsResizes)
{
    struct Case
    {
        float scale;
        int width;
        int height;
        int expectedWidth;
        int expectedHeight;
    };
    // Expected sizes are the scaled ones cut to whole pixels: 101 * 1.5 = 151.5 gives 151 and 57 *
    // 1.5 = 85.5 gives 85.
    const Case cases[] = {{1.5f, 101, 57, 151, 85},
                          {1.25f, 101, 57, 126, 71},
                          {0.75f, 99, 64, 74, 48},
                          {1.0f, 64, 64, 64, 64},
                          {2.0f, 100, 32, 200, 64}};
    // One cache serves all cases, so each after the first has to replace an existing target.
    GLStateCache cache;
    cache.resetForNewContext();
    for (const Case& c : cases)
    {
        // The scale comes first, because resizeOffscreenTarget is what applies it.
        cache.setPixelScale(c.scale);
        cache.resizeOffscreenTarget(c.width, c.height);
        ASSERT_NE(cache.offscreenFramebuffer(), 0u);
        glBindFramebuffer(GL_FRAMEBUFFER, cache.offscreenFramebuffer());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE)) << c.scale;
        // Desktop GL from 3.0 on accepts attachments of different sizes as complete, so the depth
        // buffer's size is checked apart from the status. Its name comes from the framebuffer's
        // attachment.
        GLint depthName = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depthName);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        GLint width = 0;
        GLint height = 0;
        glBindTexture(GL_TEXTURE_2D, cache.offscreenColorTexture());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(width, c.expectedWidth) << c.scale;
        EXPECT_EQ(height, c.expectedHeight) << c.scale;

        GLint depthWidth = 0;
        GLint depthHeight = 0;
        glBindRenderbuffer(GL_RENDERBUFFER, GLuint(depthName));
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &depthWidth);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &depthHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        EXPECT_EQ(depthWidth, c.expectedWidth) << c.scale;
        EXPECT_EQ(depthHeight, c.expectedHeight) << c.scale;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Three-byte rows are not 4-byte aligned: the upload must read them packed.
TEST_F(MapEngineGlTest, RgbTextureUploadsIntact)
{
    GLStateCache cache;
    cache.resetForNewContext();
    MapEngine::TextureSettings settings;
    settings.format = GL_RGB;
    MapEngine::Texture texture(settings);
    // Read with the default alignment of 4, the second row would start at offset 12, with 13,
    // instead of at offset 9, with 10.
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ASSERT_TRUE(texture.setPixelData(3, 2, 3, pixels.data(), pixels.size()));
    ASSERT_TRUE(texture.bind(cache, 0));
    EXPECT_EQ(ReadRgb(texture.getGlHandle(), 3, 2), pixels);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(MapEngineGlTest, DecodedTextureHasTheImagesBottomRowAtRowZero)
{
    GLStateCache cache;
    cache.resetForNewContext();
    const std::vector<uint8_t> png = EncodePng(3, 2, [](int column, int row, uint8_t* rgba) {
        rgba[0] = uint8_t(100 * row);
        rgba[1] = uint8_t(50 * column);
        rgba[2] = 7;
    });
    MapEngine::TextureSettings settings;
    settings.format = GL_RGB;
    MapEngine::Texture texture(png.data(), png.size(), settings);
    ASSERT_TRUE(texture.bind(cache, 0));
    // Red 100, the image's lower row, comes first; green still runs 0, 50, 100, so rows are
    // flipped and columns are not.
    EXPECT_EQ(ReadRgb(texture.getGlHandle(), 3, 2),
              (std::vector<uint8_t>{100, 0, 7, 100, 50, 7, 100, 100, 7, 0, 0, 7, 0, 50, 7, 0, 100, 7}));
}

// A quad drawn through the whole layer: assembled sources, program, mesh, vertex arrays and the
// off-screen target, read back with glReadPixels.
TEST_F(MapEngineGlTest, DrawnQuadIsSeenByReadPixels)
{
    GLStateCache cache;
    cache.resetForNewContext();
    {
        ShaderSourceBuilder builder;
        builder.setSources("out vec4 fragColor;\n"
                           "#pragma mapengine: color\n"
                           "void main() { fragColor = quadColor; }\n",
                           "in vec2 a_position;\n"
                           "void main() { gl_Position = vec4(a_position, 0.0, 1.0); }\n");
        builder.addBlock("color", "const vec4 quadColor = vec4(1.0, 0.0, 0.0, 1.0);", false);
        ShaderProgram program;
        program.setSources(builder.buildSource(builder.getVertexSource(), false),
                           builder.buildSource(builder.getFragmentSource(), true));

        auto layout = std::make_shared<VertexLayout>(std::vector<VertexAttrib>{{"a_position", 2, GL_FLOAT, GL_FALSE}});
        Mesh<QuadVertex> mesh(layout, GL_TRIANGLES);
        ASSERT_TRUE(
            mesh.compile({{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}, {0, 1, 2, 0, 2, 3}, {{6, 4}}));

        cache.resizeOffscreenTarget(64, 64);
        // After invalidate the cache takes nothing as known, so each setter below reaches GL.
        cache.invalidate();
        cache.bindFramebuffer(cache.offscreenFramebuffer());
        cache.setViewport(0, 0, 64, 64);
        cache.setClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        cache.setDepthTest(false);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ASSERT_TRUE(mesh.draw(cache, program));
        // The first draw uploads the buffers and builds the vertex arrays; the second runs on what
        // the first left.
        ASSERT_TRUE(mesh.draw(cache, program));

        // The quad spans -0.5 to 0.5 of the clip range, pixels 16 to 48 of 64: (32, 32) lies
        // inside and is red, (2, 2) keeps the blue of the clear.
        uint8_t centre[4] = {};
        uint8_t corner[4] = {};
        glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
        glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
        EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
        EXPECT_EQ(std::vector<uint8_t>(corner, corner + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
        cache.bindFramebuffer(0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // Mesh and program are gone: their names wait for the flush of the cache's destruction.
}
