#include "scene/scene_desc.h"
#include "ui/files/scene_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A scene file's text, read and bounded as Open reads it (the file's size and kind are checked
// before, from the file system).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    SceneDesc scene;
    std::string reason;
    if (!scene.LoadFromString(text.c_str(), &reason))
        return 0;
    std::string error;
    if (!BoundLoadedScene(scene, error))
        return 0;
    // What Save would write of it.
    std::string saved;
    (void)scene.ToJsonString(saved, &reason);
    return 0;
}
