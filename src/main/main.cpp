#include "core/http.h"
#include "core/log.h"
#include "core/platform.h"
#include "ui/loop/window_context.h"

#include <cstdlib>
#include <ctime>

namespace
{
// The window context lives on this stack frame for the whole run; leaving it ends the state's life
// (the updater's save, the tile loader's threads) after the restart was started.
int Run()
{
    WindowContext context;
    if (!context.Init(kWindowWidth, kWindowHeight))
    {
        LOG_ERROR("Window initialization failed\n");
        context.Shutdown();
        return -1;
    }
    context.MainLoop();
    context.Shutdown();
    CurlWorkerContext::Global().Stop();
    if (context.frame.restartRequested && !RelaunchApplication())
        LOG_ERROR("The updated program could not be started\n");
    return 0;
}
} // namespace

int main()
{
    srand(static_cast<unsigned>(time(nullptr)));
    SetLogEnabled(false);
    PlatformInit();
    CurlWorkerContext::Global().Start();
    return Run();
}
