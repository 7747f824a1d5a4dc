#include "ui/updater/updater.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The update server's manifest, read and its version compared as a check does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;
    Updater::Manifest manifest;
    if (!manifest.LoadFromString(text.c_str()))
        return 0;
    int major = 0;
    int minor = 0;
    int patch = 0;
    (void)Updater::ParseVersion(manifest.version, major, minor, patch);
    return 0;
}
