#pragma once

#include <cstddef>
#include <cstdint>

// The two fonts of the user interface, embedded at build time: the text font (Open Sans Regular)
// and the icon font (Font Awesome 6 Free Solid 6.4.2) merged into it. The bytes live for the whole
// run and are never freed, so the font atlas must not take ownership of them.
struct EmbeddedFont
{
    const unsigned char* data = nullptr;
    size_t size = 0;
};

EmbeddedFont GetTextFont();
EmbeddedFont GetIconFont();

constexpr float kTextFontSize = 17.0f;
constexpr float kIconFontSize = 11.333333f;
constexpr float kIconFontMinAdvance = 11.333333f;
// The private-use code points of the icon glyphs that the menus and window titles use.
constexpr uint32_t kIconGlyphFirst = 0xE005;
constexpr uint32_t kIconGlyphLast = 0xF8FF;
