/*
 * Checks the embedded icons in two stages: their PNG data decoded on the CPU, then the textures
 * made from them. CreateIconTextures fills the list without GL handles, LoadIconTextures uploads
 * the images, and DestroyIconTextures returns the handles to zero. The upload tests therefore run
 * on a GL fixture, while the first two need no context.
 */
#include "ui/look/icons.h"

#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <stb_image.h>

TEST(Icons, AllSixteenDecodeTo36x36WhiteOnTransparent)
{
    ASSERT_EQ(IconTable.size(), 16u);
    int index = 0;
    for (const auto& [icon, data] : IconTable)
    {
        // The table must yield its icons in the order of their enum values, 0 to 15, with no gap.
        EXPECT_EQ(static_cast<int>(icon), index++);
        int width = 0, height = 0, channels = 0;
        // The final 4 makes stb_image return RGBA whatever the file stores, so each pixel is four
        // bytes and alpha is at p[3].
        stbi_uc* pixels = stbi_load_from_memory(data.png, static_cast<int>(data.size), &width, &height, &channels, 4);
        ASSERT_NE(pixels, nullptr) << index;
        EXPECT_EQ(width, 36);
        EXPECT_EQ(height, 36);
        int opaque = 0, transparent = 0;
        for (int i = 0; i < width * height; ++i)
        {
            const stbi_uc* p = pixels + 4 * i;
            // Half-transparent edge pixels must be white too; only the colour of fully transparent
            // ones is ignored.
            if (p[3] > 0)
            {
                EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << "icon " << index << " pixel " << i;
            }
            opaque += p[3] == 255 ? 1 : 0;
            transparent += p[3] == 0 ? 1 : 0;
        }
        // A glyph: solid somewhere, empty around it.
        EXPECT_GT(opaque, 20) << index;
        EXPECT_GT(transparent, 100) << index;
        stbi_image_free(pixels);
    }
}

TEST(Icons, CreatedWithoutGlObjects)
{
    std::vector<Texture> icons;
    CreateIconTextures(icons);
    ASSERT_EQ(icons.size(), 16u);
    for (const Texture& texture : icons)
        EXPECT_EQ(texture.GetHandle(), 0u);
}

class IconTextures : public GlTest
{
};

TEST_F(IconTextures, UploadedAsRgbaTexturesAndDestroyed)
{
    std::vector<Texture> icons;
    CreateIconTextures(icons);
    LoadIconTextures(icons, renderState);
    for (size_t i = 0; i < icons.size(); ++i)
    {
        EXPECT_NE(icons[i].GetHandle(), 0u) << i;
        EXPECT_EQ(icons[i].GetDesc().width, 36) << i;
        EXPECT_EQ(icons[i].GetDesc().height, 36) << i;
        EXPECT_EQ(icons[i].GetDesc().format, ETextureFormat::RGBA8) << i;
        EXPECT_EQ(icons[i].GetDesc().sampling, ETextureSampling::Linear) << i;
    }
    // The texels are the image's.
    const std::vector<uint8_t> texels = ReadTextureBytes(renderState, icons[static_cast<size_t>(EIcon::Plus)]);
    ASSERT_EQ(texels.size(), 36u * 36u * 4u);
    // Row 18, column 18 of a 36 by 36 image is texel 666, so its bytes start at 2664 and its alpha
    // is byte 2667. The plus is solid there and clear at the first texel, whose alpha is byte 3.
    const size_t centre = (18 * 36 + 18) * 4;
    EXPECT_EQ(texels[centre + 3], 255);
    EXPECT_EQ(texels[3], 0);
    DestroyIconTextures(icons, renderState);
    for (const Texture& texture : icons)
        EXPECT_EQ(texture.GetHandle(), 0u);
    ExpectNoGlErrors();
}

TEST_F(IconTextures, CorruptImageIsLoggedAndLeavesOnlyItsTextureEmpty)
{
    // Begins like a PNG signature but goes on with zeros, so decoding fails.
    const unsigned char broken[] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
    Texture texture;
    EXPECT_FALSE(LoadIconTexture(texture, IconData{broken, sizeof(broken)}, renderState));
    EXPECT_EQ(texture.GetHandle(), 0u);
    bool logged = false;
    for (const LogCapture::Entry& entry : log->entries)
        logged = logged || entry.text.find("Icon image does not decode") != std::string::npos;
    EXPECT_TRUE(logged);

    // A valid icon loaded after the failure must still get its texture, so the failed load leaves
    // nothing behind that blocks the next.
    Texture good;
    EXPECT_TRUE(LoadIconTexture(good, IconTable.at(EIcon::Camera), renderState));
    EXPECT_NE(good.GetHandle(), 0u);
    good.Destroy(renderState);
    ExpectNoGlErrors();
}
