#include "ui/look/fonts.h"

// The font files are assembled in as they are; QM_TEXT_FONT_PATH and QM_ICON_FONT_PATH (string
// literals) come from the build, which also rebuilds this file when either font changes.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    "qm_text_font_begin:\n"
    ".incbin \"" QM_TEXT_FONT_PATH "\"\n"
    "qm_text_font_end:\n"
    ".balign 16\n"
    "qm_icon_font_begin:\n"
    ".incbin \"" QM_ICON_FONT_PATH "\"\n"
    "qm_icon_font_end:\n"
    ".popsection\n");

extern "C" const unsigned char qm_text_font_begin[];
extern "C" const unsigned char qm_text_font_end[];
extern "C" const unsigned char qm_icon_font_begin[];
extern "C" const unsigned char qm_icon_font_end[];

EmbeddedFont GetTextFont()
{
    return EmbeddedFont{qm_text_font_begin, static_cast<size_t>(qm_text_font_end - qm_text_font_begin)};
}

EmbeddedFont GetIconFont()
{
    return EmbeddedFont{qm_icon_font_begin, static_cast<size_t>(qm_icon_font_end - qm_icon_font_begin)};
}
