#pragma once

#include "render/gl/render_state.h"
#include "render/gl/texture.h"

#include <cstdint>
#include <map>
#include <vector>

// The sixteen icons of the image buttons, 36 x 36 white on transparent, embedded as PNG images.
enum class EIcon : int
{
    MapPinEdit = 0,
    Layers = 1,
    Aperture = 2,
    Gear = 3,
    Download = 4,
    Mountains = 5,
    Wrench = 6,
    Play = 7,
    Pause = 8,
    Copy = 9,
    Plus = 10,
    SelectArea = 11,
    ChevronUp = 12,
    ChevronDown = 13,
    Trash = 14,
    Camera = 15,
};

struct IconData
{
    const unsigned char* png = nullptr;
    uint32_t size = 0;
};

using IconTableMap = std::map<EIcon, IconData>;

// Built before main by the icons unit's static initialiser; read-only afterwards, any thread.
extern const IconTableMap IconTable;
IconTableMap InitIconTable();

// Sixteen textures without GL objects, indexed by EIcon; no GL needed.
void CreateIconTextures(std::vector<Texture>& icons);
// Decodes every icon and uploads it (RGBA8, linear). An icon that does not decode is logged and
// its texture stays without a GL object; the others are unaffected. GL thread.
void LoadIconTextures(std::vector<Texture>& icons, RenderState& renderState);
// Decodes one PNG of the table into the texture; false, with a log line, when it does not decode.
bool LoadIconTexture(Texture& texture, const IconData& icon, RenderState& renderState);
void DestroyIconTextures(std::vector<Texture>& icons, RenderState& renderState);
