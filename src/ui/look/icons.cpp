/*
 * Turns the embedded PNG images into textures that are indexed by EIcon. IconTable pairs each icon
 * with its bytes; CreateIconTextures makes the empty slots, LoadIconTextures decodes and uploads
 * into them, and DestroyIconTextures releases them through the same RenderState type.
 */
#include "ui/look/icons.h"

#include "core/log.h"
#include "ui/look/icon_glyphs.h"

#include <stb_image.h>

namespace
{
#include "ui/icon_pngs.inc"

// InitIconTable reads the image arrays up to kIconCount, so a shorter list would be read past its
// end.
static_assert(sizeof(kIconPngs) / sizeof(kIconPngs[0]) == kIconCount, "one image per icon");
} // namespace

IconTableMap InitIconTable()
{
    IconTableMap table;
    for (int i = 0; i < kIconCount; ++i)
        table[static_cast<EIcon>(i)] = IconData{kIconPngs[i], kIconPngSizes[i]};
    return table;
}

// Filled at run time before main, so static initialisers in other units can't rely on it.
const IconTableMap IconTable = InitIconTable();

void CreateIconTextures(std::vector<Texture>& icons)
{
    // Textures are move-only: a fresh vector of empty ones replaces whatever was there.
    icons.clear();
    icons.resize(kIconCount);
}

bool LoadIconTexture(Texture& texture, const IconData& icon, RenderState& renderState)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument forces four channels whatever the PNG holds, to match RGBA8 below;
    // channels receives the file's own count and is not used.
    stbi_uc* pixels = stbi_load_from_memory(icon.png, static_cast<int>(icon.size), &width, &height, &channels, 4);
    if (!pixels)
    {
        LOG_ERROR("Icon image does not decode: %s\n", stbi_failure_reason());
        return false;
    }
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.data = pixels;
    desc.format = ETextureFormat::RGBA8;
    desc.sampling = ETextureSampling::Linear;
    const bool made = texture.Create(renderState, desc);
    // The upload has copied the pixels.
    texture.desc.data = nullptr;
    stbi_image_free(pixels);
    return made;
}

void LoadIconTextures(std::vector<Texture>& icons, RenderState& renderState)
{
    // Grows a short vector so that indices 0 to 15 exist; a longer one is left alone.
    if (icons.size() < static_cast<size_t>(kIconCount))
        icons.resize(kIconCount);
    for (const auto& [icon, data] : IconTable)
        LoadIconTexture(icons[static_cast<size_t>(icon)], data, renderState);
}

void DestroyIconTextures(std::vector<Texture>& icons, RenderState& renderState)
{
    for (Texture& texture : icons)
        texture.Destroy(renderState);
}
