#include "map/engine/platform.h"
#include "map/scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The 2D map's YAML scene text, loaded whole. The platform is shut down first, so every texture
// the text names is answered at once with a failure and nothing leaves the machine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MapEngine::Platform* platform = [] {
        auto* made = new MapEngine::Platform();
        made->shutdown();
        return made;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    MapEngine::Scene scene(*platform, text.c_str());
    (void)scene.load();
    return 0;
}
