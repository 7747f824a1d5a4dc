#include "ui/frame_context.h"

#include "core/async_worker.h"
#include "core/settings.h"
#include "ui/file_dialog.h"
#include "ui/icons.h"

#include <thread>

FrameContext::FrameContext() : tileLoader(LoaderThreadCount(std::thread::hardware_concurrency()))
{
    CreateIconTextures(icons);
    ui.dialogProgram = ResolveDialogProgram(GetSettings().dialogProgram);
}

void FrameContext::MarkSceneSaved()
{
    savedSceneDesc = sceneDesc;
    hasUnsavedChanges = false;
}

void FrameContext::RefreshUnsavedChanges() { hasUnsavedChanges = sceneDesc != savedSceneDesc; }
