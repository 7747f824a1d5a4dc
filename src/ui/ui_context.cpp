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

void UIContext::ShowFailure(const std::string& title, const std::string& message, int requestId)
{
    LOG_ERROR("%s: %s\n", title.c_str(), message.c_str());
    if (!noticePopup.IsOpen())
        notices.clear();
    notices.push_back(Notice{title, message, requestId});
    // A few lines at most: the oldest notices go (the newest stays), the popup never grows off the
    // screen.
    constexpr size_t kMaxNoticeLines = 6;
    const auto lines = [](const Notice& notice) {
        return static_cast<size_t>(std::count(notice.message.begin(), notice.message.end(), '\n')) + 1;
    };
    size_t total = 0;
    for (const Notice& notice : notices)
        total += lines(notice);
    while (total > kMaxNoticeLines && notices.size() > 1)
    {
        total -= lines(notices.front());
        notices.erase(notices.begin());
    }
    noticePopup.Open();
    ComposeNotices();
}

void UIContext::DropSupersededNotices(int requestId)
{
    downloadFailedPopup.Close();
    downloadFailureText.clear();
    if (!noticePopup.IsOpen())
        return;
    const auto superseded = [requestId](const Notice& notice) {
        return notice.requestId != 0 && notice.requestId != requestId;
    };
    notices.erase(std::remove_if(notices.begin(), notices.end(), superseded), notices.end());
    ComposeNotices();
}

void UIContext::ComposeNotices()
{
    if (notices.empty())
    {
        noticePopup.Close();
        return;
    }
    noticeTitle = notices.front().title;
    noticeText = notices.front().message;
    for (size_t i = 1; i < notices.size(); ++i)
        noticeText += "\n" + notices[i].message;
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
