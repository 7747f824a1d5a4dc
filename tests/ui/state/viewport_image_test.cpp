#include "ui/state/viewport_image.h"

#include "render/gl/render_pipeline.h"
#include "render/render_settings.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
// A texture's level 0 as RGBA bytes with its size, read whatever the pack state.
struct TextureImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
};

TextureImage ReadTexture(RenderState& renderState, GLuint texture)
{
    TextureImage image;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &image.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &image.height);
    image.bytes.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    renderState.Reset();
    return image;
}

// Bytes that differ from pixel to pixel, row to row and image to image.
std::vector<uint8_t> Pattern(int width, int height, int seed)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed) * 31 + i / 4 / static_cast<size_t>(width));
    return bytes;
}

class ViewportImageTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        RenderSettings settings;
        settings.resolution = {16.0f, 16.0f};
        pipeline.Init(renderState, settings);
    }

    void TearDown() override
    {
        image.Destroy(renderState);
        pipeline.Destroy(renderState);
        GlTest::TearDown();
    }

    // The tracer's drawing of a new image into the viewport target, of that size.
    void Draw(int width, int height, int seed)
    {
        pipeline.ResizeViewport(renderState,
                                ViewportRect{0, 0, 1, 1, static_cast<float>(width), static_cast<float>(height)});
        pipeline.viewportTarget.texture.UploadSub(renderState, 0, 0, width, height,
                                                  Pattern(width, height, seed).data());
        ++pipeline.viewportVersion;
    }

    RenderPipeline pipeline;
    ViewportImage image;
};
} // namespace

// The window's copy of the tracer's image follows every change of size, one side at a time, keeps
// its texture's name, and holds the target's rows exactly, whatever framebuffer and pack alignment
// the tracer's other work left behind (an odd width pads rows at 8). An image that did not change is not read again.
TEST_F(ViewportImageTest, TheWindowsCopyHoldsEachNewImageAtItsSizeUnderOneName)
{
    image.SetSeparate(true, renderState);
    const GLuint name = image.TextureName(pipeline);
    ASSERT_NE(name, 0u) << "the first frame's draw data already names the texture";
    EXPECT_NE(name, pipeline.viewportTarget.GetTexture().GetHandle());
    const TextureImage black = ReadTexture(renderState, name);
    EXPECT_EQ(black.bytes, std::vector<uint8_t>({0, 0, 0, 255}));

    struct Case
    {
        const char* what;
        int width;
        int height;
        // The target's image changes (a draw), or only its texels behind the version's back.
        bool drawn;
    };
    const Case cases[] = {
        {"odd width", 7, 5, true},
        {"only the height changes", 7, 9, true},
        {"only the width changes", 12, 9, true},
        {"the same size again", 12, 9, true},
        {"texels changed without a draw", 12, 9, false},
        {"smaller both ways", 3, 2, true},
    };
    std::vector<uint8_t> expected;
    int seed = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ++seed;
        if (c.drawn)
        {
            const uint64_t before = image.Version(pipeline);
            Draw(c.width, c.height, seed);
            EXPECT_EQ(image.Version(pipeline), before) << "not captured yet";
            expected = Pattern(c.width, c.height, seed);
        }
        else
            pipeline.viewportTarget.texture.UploadSub(renderState, 0, 0, c.width, c.height,
                                                      Pattern(c.width, c.height, seed).data());
        // As the tracer's other work leaves the GL: another framebuffer bound, rows packed at 8.
        pipeline.outputTarget.Bind(renderState);
        glPixelStorei(GL_PACK_ALIGNMENT, 8);
        image.Capture(pipeline, renderState);
        image.Present(renderState);
        EXPECT_EQ(image.Version(pipeline), pipeline.viewportVersion);
        EXPECT_EQ(image.TextureName(pipeline), name);
        const TextureImage shown = ReadTexture(renderState, name);
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height, c.height);
        EXPECT_TRUE(shown.bytes == expected);
    }
    ExpectNoGlErrors();
}

// With the window's own context the window shows the target itself: nothing is copied.
TEST_F(ViewportImageTest, WithoutAContextOfItsOwnTheWindowShowsTheTarget)
{
    image.SetSeparate(false, renderState);
    Draw(5, 3, 1);
    image.Capture(pipeline, renderState);
    image.Present(renderState);
    EXPECT_EQ(image.TextureName(pipeline), pipeline.viewportTarget.GetTexture().GetHandle());
    EXPECT_EQ(image.Version(pipeline), pipeline.viewportVersion);
    ExpectNoGlErrors();
}
