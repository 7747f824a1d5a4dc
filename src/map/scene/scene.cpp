#include "map/scene/scene.h"

#include "map/scene/tile_source.h"

namespace MapEngine
{

namespace
{
std::atomic<int32_t> nextSceneId{0};
} // namespace

Scene::Scene(Platform& scenePlatform, const char* text)
    : id(nextSceneId.fetch_add(1)), platform(scenePlatform), yamlText(text)
{
    textures.max_load_factor(1.0f);
}

Scene::~Scene() = default;

int32_t Scene::countRasterSources() const
{
    int32_t count = 0;
    for (const auto& source : sources)
    {
        if (source && source->isRaster())
            ++count;
    }
    return count;
}

} // namespace MapEngine
