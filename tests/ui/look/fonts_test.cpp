/*
 * Parses the embedded icon and text fonts with stb_truetype and checks that they hold the glyphs
 * the interface needs. Both tests go through InitFont, then look up code points or the family name
 * in the parsed font.
 */
#include "ui/look/fonts.h"
#include "ui/look/icon_glyphs.h"

#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <vector>

namespace
{
// Missing or empty data returns false before stb_truetype reads it. The info keeps pointing into
// font.data, so that data must outlive it.
bool InitFont(const EmbeddedFont& font, stbtt_fontinfo& info)
{
    return font.data && font.size > 0 && stbtt_InitFont(&info, font.data, stbtt_GetFontOffsetForIndex(font.data, 0));
}
} // namespace

TEST(Fonts, IconFontIsFontAwesomeSolid642WithEveryGlyphTheShellUses)
{
    const EmbeddedFont font = GetIconFont();
    // The size of fa-solid-900.ttf of release 6.4.2.
    EXPECT_EQ(font.size, 394668u);
    stbtt_fontinfo info;
    ASSERT_TRUE(InitFont(font, info));
    const std::vector<int> used = {
        // Menus.
        0xF0C9,
        0xF15B,
        0xF07C,
        0xF0C7,
        0xF35D,
        0xF1B2,
        0xF03E,
        0xF00D,
        0xF060,
        0xF061,
        0xF02D,
        // Builder types in the layers list.
        0xF7A4,
        0xF5CB,
        0xF22C,
        // Window titles and settings headers.
        0xF5FD,
        0xF0E8,
        0xF0AC,
        0xF6C4,
        0xF030,
        0xE52F,
        0xE163,
    };
    // Glyph index 0 is the font's missing glyph, so any other index means the code point is
    // present. It must also lie within kIconGlyphFirst to kIconGlyphLast, both ends included.
    for (int codePoint : used)
    {
        EXPECT_NE(stbtt_FindGlyphIndex(&info, codePoint), 0) << std::hex << codePoint;
        EXPECT_GE(static_cast<uint32_t>(codePoint), kIconGlyphFirst);
        EXPECT_LE(static_cast<uint32_t>(codePoint), kIconGlyphLast);
    }
    for (int codePoint : kIconGlyphs)
        EXPECT_NE(stbtt_FindGlyphIndex(&info, codePoint), 0) << std::hex << codePoint;
}

TEST(Fonts, TextFontHasTheTextsGlyphs)
{
    stbtt_fontinfo info;
    ASSERT_TRUE(InitFont(GetTextFont(), info));
    for (int c = 0x20; c < 0x7F; ++c)
        EXPECT_NE(stbtt_FindGlyphIndex(&info, c), 0) << c;
    int length = 0;
    // The returned string is not null-terminated and its length counts bytes, so the loop below
    // must stop at length.
    const char* family = stbtt_GetFontNameString(&info, &length, STBTT_PLATFORM_ID_MICROSOFT, STBTT_MS_EID_UNICODE_BMP,
                                                 STBTT_MS_LANG_ENGLISH, 1);
    ASSERT_NE(family, nullptr);
    // UTF-16 big-endian.
    std::string name;
    // Starting at 1 and stepping by 2 keeps the low byte of each UTF-16 unit: the bytes 0x00 0x4F
    // give "O". This is enough for a plain ASCII name.
    for (int i = 1; i < length; i += 2)
        name += family[i];
    EXPECT_EQ(name, "Open Sans");
}
