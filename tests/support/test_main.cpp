#include "core/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

// LeakSanitizer's scan of dynamic thread-local storage at exit reads a range that is not one for a
// library the GL driver loads, and its tracer crashes after a passing test. Without that scan,
// thread-local storage is no root, which can only report more leaks, never hide one: those of the
// dynamic loader's own records and of dlerror's, which only thread-local storage reaches.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:ld-linux-x86-64.so.2\nleak:_dlerror_run\n"; }

// The main of every test program. Each runs in a fresh working folder of its own, removed at the
// end: what the code under test writes or sweeps beside itself (the updater's local manifest, the
// temporaries of saves) never touches the folder the run was started in, nor a folder that
// another test program, running at the same time, works in. Mesa keeps its compiled shaders in the
// home folder unless told otherwise: in the build tree they still serve every test program of the
// run (and the program the window tests start, which inherits the variable).
//
// Tests never leave the machine: whatever the shell that started them holds, every service the
// program would reach by default is a closed port of the loopback, and no key goes with it, before
// anything reads the settings (a fixture's members may, before its SetUp points them at a server).
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (const char* url : {kSettingVectorTileUrl, kSettingStreetsUrl, kSettingBaseMapUrl})
        setenv(url, "http://127.0.0.1:9", 1);
    for (const char* unset : {kSettingVectorTileKey, kSettingStreetsToken, kSettingBaseMapToken, kSettingUpdateUrl,
                              kSettingUpdatePublicKey, kSettingDialog})
        unsetenv(unset);
    std::error_code error;
    std::filesystem::create_directories(QM_TEST_SHADER_CACHE, error);
    setenv("MESA_SHADER_CACHE_DIR", QM_TEST_SHADER_CACHE, 1);
    const std::filesystem::path started = std::filesystem::current_path(error);
    const TempDir folder;
    if (folder.path.empty() || (std::filesystem::current_path(folder.path, error), error))
    {
        std::fprintf(stderr, "No working folder of its own for the test program: %s\n", error.message().c_str());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    std::filesystem::current_path(started, error);
    return result;
}
