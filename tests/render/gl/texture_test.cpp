/*
 * Checks textures, render targets and framebuffers on two footings: the conversion tables and the
 * binding cache without a real context, the rest on a real GL. The tests on the real GL create an
 * object through the shared render state, then ask the GL itself for sizes, formats and texels
 * instead of relying on the desc. They destroy what they made through that same state and end by
 * expecting no GL errors. The last two tests follow a texture out to a PNG file and back.
 */
#include "render/gl/framebuffer.h"
#include "render/gl/render_utils.h"
#include "render/gl/texture.h"
#include "support/gl_fake/fake_gl.h"
#include "support/gl_test/gl_test.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <vector>

namespace
{
// The query answers for the texture bound to the active unit, so it relies on Bind leaving unit 0
// active. Level 0 is the full-size image.
GLint TextureLevelParameter(RenderState& renderState, const Texture& texture, GLenum name)
{
    texture.Bind(renderState, 0);
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    return value;
}

GLint TextureParameter(RenderState& renderState, const Texture& texture, GLenum name)
{
    texture.Bind(renderState, 0);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

TextureDesc Desc(int32_t width, int32_t height, ETextureFormat format, const void* data = nullptr)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.data = data;
    return desc;
}

// Every pixel of an RGBA float image equals the colour.
::testing::AssertionResult AllPixels(const std::vector<float>& pixels, float r, float g, float b, float a)
{
    // The comparison is exact, which suits colours such as 0, 0.25, 0.5 and 1 that a float holds
    // without rounding. The bound i + 3 skips an incomplete last pixel, and an image with no
    // pixels succeeds.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    {
        if (pixels[i] != r || pixels[i + 1] != g || pixels[i + 2] != b || pixels[i + 3] != a)
            return ::testing::AssertionFailure() << "pixel " << i / 4 << " is (" << pixels[i] << ", " << pixels[i + 1]
                                                 << ", " << pixels[i + 2] << ", " << pixels[i + 3] << ")";
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(TextureTables, FormatsAndSamplingConvertToGl)
{
    struct Row
    {
        GLint internalFormat;
        GLenum format, type;
    };
    // The rows stand in the numeric order of ETextureFormat, because the loop below casts the
    // index to the enum. A format inserted in the middle of the enum needs its row at the same
    // place.
    const Row rows[] = {
        {GL_R8, GL_RED, GL_UNSIGNED_BYTE},    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
        {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},  {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE}, {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_R32F, GL_RED, GL_FLOAT},          {GL_RG32F, GL_RG, GL_FLOAT},
        {GL_RGB32F, GL_RGB, GL_FLOAT},        {GL_RGBA32F, GL_RGBA, GL_FLOAT},
        {GL_R32I, GL_RED_INTEGER, GL_INT},    {GL_RG32I, GL_RG_INTEGER, GL_INT},
        {GL_RGB32I, GL_RGB_INTEGER, GL_INT},  {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT},
    };
    for (int i = 0; i < 14; ++i)
    {
        auto format = static_cast<ETextureFormat>(i);
        EXPECT_EQ(TextureFormatToGlInternalFormat(format), rows[i].internalFormat) << i;
        EXPECT_EQ(TextureFormatToGlFormat(format), rows[i].format) << i;
        EXPECT_EQ(TextureFormatToGlType(format), rows[i].type) << i;
    }
    // 14 is the first value past the table; it and the far and negative values fall back to the
    // three RGBA8 answers.
    for (int outside : {14, 99, -1})
    {
        auto format = static_cast<ETextureFormat>(outside);
        EXPECT_EQ(TextureFormatToGlInternalFormat(format), GL_RGBA8) << outside;
        EXPECT_EQ(TextureFormatToGlFormat(format), GLenum(GL_RGBA)) << outside;
        EXPECT_EQ(TextureFormatToGlType(format), GLenum(GL_UNSIGNED_BYTE)) << outside;
    }
    EXPECT_EQ(TextureSamplingToGl(ETextureSampling::Nearest), GL_NEAREST);
    EXPECT_EQ(TextureSamplingToGl(ETextureSampling::Linear), GL_LINEAR);
    EXPECT_EQ(TextureSamplingToGl(static_cast<ETextureSampling>(2)), GL_LINEAR);
}

// A caching state remembers which name is bound to a unit, while the GL drops the binding when the
// texture is deleted. If Destroy left the name in the cache, a new texture given the same name
// would look bound already, its Bind would be skipped and the unit would stay empty.
TEST(TextureWithFakeGl, DestroyTwiceDeletesOnceAndARecycledNameIsBoundAgain)
{
    FakeGl gl;
    RenderState state;
    state.Reset();
    state.SetCaching(true);

    Texture first;
    first.Create(state, Desc(4, 4, ETextureFormat::RGBA8));
    // Puts the name into the cache for unit 2, the unit the second texture is bound to later.
    first.Bind(state, 2);
    GLuint name = first.GetHandle();
    first.Destroy(state);
    first.Destroy(state);
    EXPECT_EQ(gl.Count("glDeleteTextures"), 1u);
    EXPECT_EQ(first.GetHandle(), 0u);

    Texture second;
    second.Create(state, Desc(4, 4, ETextureFormat::RGBA8));
    // A precondition of the test: with a different name the cache would miss anyway and the bind
    // below would prove nothing.
    ASSERT_EQ(second.GetHandle(), name) << "the fake recycles names";
    // Drops the calls made by the Creates, so that the list compared below holds the last Bind's
    // call alone.
    gl.ClearCalls();
    second.Bind(state, 2);
    EXPECT_EQ(gl.Named("glBindTexture"), (std::vector<GlCall>{{"glBindTexture", {GL_TEXTURE_2D, double(name)}}}));
}

using TextureOnMesa = GlTest;

TEST_F(TextureOnMesa, EveryFormatCreatesWithoutError)
{
    // 0 to 13 are the rows of the table above; 99 stands for an unknown value, which must still
    // give a usable RGBA8 texture.
    for (int value : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99})
    {
        auto format = static_cast<ETextureFormat>(value);
        Texture texture;
        texture.Create(renderState, Desc(64, 32, format));
        EXPECT_NE(texture.GetHandle(), 0u);
        EXPECT_EQ(TextureLevelParameter(renderState, texture, GL_TEXTURE_INTERNAL_FORMAT),
                  TextureFormatToGlInternalFormat(format))
            << value;
        EXPECT_EQ(TextureLevelParameter(renderState, texture, GL_TEXTURE_WIDTH), 64);
        EXPECT_EQ(TextureLevelParameter(renderState, texture, GL_TEXTURE_HEIGHT), 32);
        texture.Destroy(renderState);
    }
    EXPECT_EQ(TextureFormatToGlInternalFormat(static_cast<ETextureFormat>(99)), GL_RGBA8);
    ExpectNoGlErrors();
}

TEST_F(TextureOnMesa, SamplingSetsBothFiltersAndEdgesClamp)
{
    struct Case
    {
        int sampling;
        GLint filter;
    };
    // 2 lies outside the two sampling modes and falls back to linear.
    for (Case c : {Case{1, GL_NEAREST}, Case{0, GL_LINEAR}, Case{2, GL_LINEAR}})
    {
        TextureDesc desc = Desc(8, 8, ETextureFormat::RGBA8);
        desc.sampling = static_cast<ETextureSampling>(c.sampling);
        Texture texture;
        texture.Create(renderState, desc);
        EXPECT_EQ(TextureParameter(renderState, texture, GL_TEXTURE_MIN_FILTER), c.filter) << c.sampling;
        EXPECT_EQ(TextureParameter(renderState, texture, GL_TEXTURE_MAG_FILTER), c.filter) << c.sampling;
        EXPECT_EQ(TextureParameter(renderState, texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(TextureParameter(renderState, texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        texture.Destroy(renderState);
    }
    ExpectNoGlErrors();
}

TEST_F(TextureOnMesa, CreateUploadAndUploadSubReachTheTexels)
{
    const int w = 64, h = 64;
    std::vector<float> initial(static_cast<size_t>(w) * h * 4, 0.25f);
    Texture texture;
    texture.Create(renderState, Desc(w, h, ETextureFormat::RGBA32F, initial.data()));
    EXPECT_TRUE(AllPixels(ReadTextureFloats(renderState, texture), 0.25f, 0.25f, 0.25f, 0.25f));

    std::vector<float> replaced(initial.size(), 0.5f);
    texture.Upload(renderState, replaced.data());
    // Upload changes the texels only, so desc.data still points at initial, which has to outlive
    // any use of that pointer.
    EXPECT_EQ(texture.desc.data, initial.data()) << "the desc keeps its own pointer";

    // A 2 x 1 patch at (3, 5).
    const float patch[] = {1, 0, 0, 1, 0, 1, 0, 1};
    // The first pixel is red and lands on (3, 5), the second is green and lands on (4, 5).
    texture.UploadSub(renderState, 3, 5, 2, 1, patch);
    std::vector<float> pixels = ReadTextureFloats(renderState, texture);
    auto at = [&](int x, int y) { return &pixels[(static_cast<size_t>(y) * w + x) * 4]; };
    EXPECT_EQ(at(3, 5)[0], 1.0f);
    EXPECT_EQ(at(4, 5)[1], 1.0f);
    // The neighbours to the right and in the row before keep 0.5, which shows that the patch did
    // not spill over its 2 x 1 size.
    EXPECT_EQ(at(5, 5)[0], 0.5f);
    EXPECT_EQ(at(3, 4)[0], 0.5f);

    texture.Resize(renderState, 32, 16);
    EXPECT_EQ(TextureLevelParameter(renderState, texture, GL_TEXTURE_WIDTH), 32);
    EXPECT_EQ(TextureLevelParameter(renderState, texture, GL_TEXTURE_HEIGHT), 16);
    texture.Destroy(renderState);
    texture.Destroy(renderState);
    ExpectNoGlErrors();
}

TEST_F(TextureOnMesa, RenderTargetFormatFollowsEightBitAndStartsOpaqueBlack)
{
    for (int eightBit : {0, 1})
    {
        // Whatever clear colour was in force before.
        renderState.ClearColor(0.3f, 0.6f, 0.9f, 0.5f);
        RenderTargetDesc desc;
        desc.eightBit = eightBit;
        desc.width = 64;
        desc.height = 48;
        RenderTarget target;
        target.Create(renderState, desc);
        EXPECT_EQ(TextureLevelParameter(renderState, target.GetTexture(), GL_TEXTURE_INTERNAL_FORMAT),
                  eightBit ? GL_RGBA8 : GL_RGBA32F);
        EXPECT_EQ(target.Bind(renderState), GLenum(GL_FRAMEBUFFER_COMPLETE));
        // Opaque black although the state's clear colour was set to something else, so Create must
        // not depend on the colour in force.
        EXPECT_TRUE(AllPixels(ReadTextureFloats(renderState, target.GetTexture()), 0, 0, 0, 1)) << eightBit;
        target.Destroy(renderState);
    }
    ExpectNoGlErrors();
}

TEST_F(TextureOnMesa, RenderTargetResizeKeepsNamesAndContentOnlyWhenTheSizeIsUnchanged)
{
    RenderTargetDesc desc;
    desc.width = 64;
    desc.height = 64;
    RenderTarget target;
    target.Create(renderState, desc);
    // Red marks the old content: it tells a resize that did nothing from one that made the texture
    // anew, which starts black.
    target.Clear(renderState, 1, 0, 0, 1);
    GLuint framebuffer = target.framebuffer.handle;
    GLuint texture = target.GetTexture().GetHandle();

    target.Resize(renderState, 64, 64);
    EXPECT_EQ(target.framebuffer.handle, framebuffer);
    EXPECT_EQ(target.GetTexture().GetHandle(), texture);
    EXPECT_TRUE(AllPixels(ReadTextureFloats(renderState, target.GetTexture()), 1, 0, 0, 1));

    // Same width, new height.
    target.Resize(renderState, 64, 32);
    // Only the height differs, so a resize that compared widths alone would stop early here.
    EXPECT_EQ(target.desc.height, 32);
    EXPECT_EQ(TextureLevelParameter(renderState, target.GetTexture(), GL_TEXTURE_WIDTH), 64);
    EXPECT_EQ(TextureLevelParameter(renderState, target.GetTexture(), GL_TEXTURE_HEIGHT), 32);
    EXPECT_TRUE(AllPixels(ReadTextureFloats(renderState, target.GetTexture()), 0, 0, 0, 1));
    EXPECT_EQ(target.Bind(renderState), GLenum(GL_FRAMEBUFFER_COMPLETE));

    GLint viewport[4] = {};
    // BindRect passes its four numbers on as the viewport, while BindSized below starts at the
    // origin.
    target.BindRect(renderState, 2, 3, 10, 11);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{2, 3, 10, 11}));
    target.BindSized(renderState, 16, 8);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 16, 8}));

    target.Destroy(renderState);
    target.Destroy(renderState);
    ExpectNoGlErrors();
}

TEST_F(TextureOnMesa, FramebufferWithRenderbuffersIsComplete)
{
    Texture colour;
    colour.Create(renderState, Desc(64, 64, ETextureFormat::RGBA8));
    Framebuffer framebuffer;
    framebuffer.Create();
    framebuffer.AttachColorTexture(renderState, 0, colour);
    framebuffer.CreateDepthRenderbuffer();
    EXPECT_NE(framebuffer.depthRenderbuffer, 0u);
    EXPECT_EQ(framebuffer.Bind(renderState, 0, 0, 64, 64), GLenum(GL_FRAMEBUFFER_COMPLETE));
    framebuffer.Clear(renderState, 0, 1, 0, 1);
    std::vector<uint8_t> pixels = ReadTextureBytes(renderState, colour);
    // Byte 1 is the green of the first pixel, 255 from the clear to (0, 1, 0, 1).
    EXPECT_EQ(pixels[1], 255);
    // Takes the depth renderbuffer with it; the colour texture is only attached and is destroyed
    // separately below.
    framebuffer.Destroy(renderState);
    EXPECT_EQ(framebuffer.handle, 0u);
    EXPECT_EQ(framebuffer.depthRenderbuffer, 0u);
    colour.Destroy(renderState);
    ExpectNoGlErrors();
}

// Texel rows count from the bottom in the GL, but a PNG stores its top row first, so saving has to
// turn the rows over.
TEST_F(TextureOnMesa, SavedPngStartsWithTheTopRow)
{
    const int w = 64, h = 32;
    std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            // Green holds the column and blue the row, so a pixel read back tells where it came
            // from: (1, 31) is stored as (255, 1, 31, 255).
            uint8_t* p = &texels[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(y == h - 1 ? 255 : 0); // the top row is red
            p[1] = static_cast<uint8_t>(x);
            p[2] = static_cast<uint8_t>(y);
            p[3] = 255;
        }
    }
    Texture texture;
    texture.Create(renderState, Desc(w, h, ETextureFormat::RGBA8, texels.data()));
    TempDir dir;
    std::string path = dir.File("texture.png");
    ASSERT_TRUE(SaveTexturePNG(renderState, texture, path.c_str()));

    int pw = 0, ph = 0, channels = 0;
    unsigned char* png = stbi_load(path.c_str(), &pw, &ph, &channels, 4);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    EXPECT_EQ(png[0], 255);
    // The file's first pixel comes from row 31, the last one in memory.
    EXPECT_EQ(png[2], h - 1);
    const unsigned char* last = png + static_cast<size_t>(h - 1) * w * 4;
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(last[2], 0);
    // Byte 5 is the second pixel's green, its column 1: the rows are reversed but the columns are
    // not mirrored.
    EXPECT_EQ(last[5], 1) << "second pixel of the row";
    stbi_image_free(png);

    // The flip was for that write only: a plain write afterwards keeps the memory order.
    std::string direct = dir.File("direct.png");
    ASSERT_NE(stbi_write_png(direct.c_str(), w, h, 4, texels.data(), w * 4), 0);
    png = stbi_load(direct.c_str(), &pw, &ph, &channels, 4);
    ASSERT_NE(png, nullptr);
    // Row 0 of the memory has no red; with stb's global flip flag still set, the red row 31 would
    // come first and this would be 255.
    EXPECT_EQ(png[0], 0);
    stbi_image_free(png);
    texture.Destroy(renderState);
    ExpectNoGlErrors();
}

TEST_F(TextureOnMesa, SavingAnEmptyTextureFailsWithALogLine)
{
    // Never created, so there is no image to read; the save has to return false and say so in the
    // log.
    Texture texture;
    TempDir dir;
    EXPECT_FALSE(SaveTexturePNG(renderState, texture, dir.File("empty.png").c_str()));
    EXPECT_NE(log->Text().find("cannot be saved"), std::string::npos);
}
