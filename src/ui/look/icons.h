#pragma once

#include "render/gl/render_state.h"
#include "render/gl/texture.h"
#include "ui/look/icon_id.h"

#include <cstdint>
#include <map>
#include <vector>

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
