#include "ui/updater/update_package.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

// A release package, as it is installed once its signature has verified: into a folder this
// program made, emptied after every run (and removed at exit), which must then hold nothing
// outside it.
namespace
{
std::string g_folder;

void RemoveFolder()
{
    std::error_code error;
    std::filesystem::remove_all(g_folder, error);
}

// The folder, made on the first run.
const std::string& Folder()
{
    if (g_folder.empty())
    {
        char folder[] = "/tmp/qm-fuzz-package-XXXXXX";
        if (mkdtemp(folder) == nullptr || mkdir((std::string(folder) + "/program").c_str(), 0700) != 0)
            std::abort();
        g_folder = folder;
        std::atexit(RemoveFolder);
    }
    return g_folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = Folder();
    const std::string program = folder + "/program";
    (void)InstallUpdatePackage(data, size, program, "quillmarsh");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        // Nothing may land beside the program's folder.
        if (entry.path() != program)
            std::abort();
    }
    std::filesystem::remove_all(program, error);
    std::filesystem::create_directory(program, error);
    return 0;
}
