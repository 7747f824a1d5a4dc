#include "ui/ui_context.h"

#include "core/log.h"
#include "core/settings.h"
#include "ui/file_dialog.h"
#include "ui/frame_context.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <iterator>

UIPopup UIContext::*const UIContext::kModalOrder[kModalCount] = {
    &UIContext::waitingForDialogPopup, &UIContext::saveChangesPopup, &UIContext::downloadFailedPopup,
    &UIContext::updateFailedPopup,     &UIContext::newUpdatePopup,   &UIContext::updateInProgressPopup,
    &UIContext::updateSuccessfulPopup, &UIContext::noInternetPopup,  &UIContext::noticePopup};

UIContext::UIContext() : dialogProgram(ResolveDialogProgram(GetSettings().dialogProgram)) {}

UIContext::~UIContext() = default;

void UIContext::ShowFailure(const std::string& title, const std::string& message)
{
    LOG_ERROR("%s: %s\n", title.c_str(), message.c_str());
    if (noticePopup.IsOpen())
    {
        // A few notices at most: the oldest go, the popup never grows off the screen.
        constexpr size_t kMaxNoticeLines = 6;
        noticeText += "\n" + message;
        size_t lines = static_cast<size_t>(std::count(noticeText.begin(), noticeText.end(), '\n')) + 1;
        for (; lines > kMaxNoticeLines; --lines)
            noticeText.erase(0, noticeText.find('\n') + 1);
        return;
    }
    noticeTitle = title;
    noticeText = message;
    noticePopup.Open();
}

void UIContext::ShowStatus(const std::string& text)
{
    LOG_WARNING("%s\n", text.c_str());
    statusLine = text;
}

bool UIContext::IsModalOpen() const
{
    return fileDialog.IsRunning() || std::any_of(std::begin(kModalOrder), std::end(kModalOrder),
                                                 [this](UIPopup UIContext::*popup) { return (this->*popup).IsOpen(); });
}

void UIContext::CancelClose(FrameContext& frame)
{
    frame.closeRequested = false;
    frame.restartRequested = false;
    if (window)
        glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void UIContext::RequestRestart(FrameContext& frame)
{
    frame.restartRequested = true;
    frame.closeRequested = true;
}
