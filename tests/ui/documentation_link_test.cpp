#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"

#include "support/capture.h"
#include "support/gate.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace
{
std::atomic<int> g_launchesEnded{0};

void CountLaunchEnd() { ++g_launchesEnded; }

// One frame of the menu bar, as the interface's update draws it, on a Dear ImGui of its own.
void MenuBarFrame(WindowContext& context)
{
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::NewFrame();
    context.ui.MainMenuBar(context.frame);
    ImGui::Render();
    ImGui::DestroyContext(imgui);
}
} // namespace

// Help > Documentation that cannot open the browser says so, naming the address to open by hand:
// the opener missing from the path, not starting, or ending with a failure status. One that
// succeeds says nothing. Each launch runs an opener of a folder the test made, alone on the path.
TEST(DocumentationLink, AFailedLaunchIsShownWithTheAddressToOpen)
{
    struct Case
    {
        const char* name;
        const char* script;
        mode_t mode;
        const char* why;
        // The opener waits to be released: the launch is seen to end only once it has.
        bool waits = false;
    };
    const Case cases[] = {
        {"missing", nullptr, 0, "xdg-open was not found"},
        {"failing",
         "#!/bin/sh\n: > \"${0%/*}/started\"\nwhile [ ! -f \"${0%/*}/release\" ]; do kill -0 $PPID 2>/dev/null || "
         "exit 1; /bin/sleep 0.01; done\nexit 3\n",
         0700, "xdg-open ended with status 3", true},
        {"killed", "#!/bin/sh\nkill -9 $$\n", 0700, "xdg-open was ended by signal 9"},
        {"not executable", "#!/bin/sh\nexit 0\n", 0600, "xdg-open could not be started: Permission denied"},
        {"opening", "#!/bin/sh\nexit 0\n", 0700, nullptr},
    };
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    for (const Case& c : cases)
    {
        TempDir dir;
        if (c.script)
        {
            const std::string opener = dir.Write("xdg-open", c.script);
            ASSERT_EQ(chmod(opener.c_str(), c.mode), 0);
        }
        setenv("PATH", dir.path.c_str(), 1);
        LogCapture log;
        {
            WindowContext context;
            UIContext& ui = context.ui;
            g_launchesEnded = 0;
            ui.mainMenu.SetWakeFunction(CountLaunchEnd);
            ui.mainMenu.OpenDocumentation();
            if (c.waits)
            {
                ASSERT_TRUE(PollUntil([&dir] { return std::filesystem::exists(dir.File("started")); })) << c.name;
                EXPECT_EQ(g_launchesEnded.load(), 0) << c.name;
                dir.Write("release", "");
            }
            ASSERT_TRUE(PollUntil([] { return g_launchesEnded.load() > 0; })) << c.name;
            MenuBarFrame(context);
            if (c.why)
            {
                ASSERT_TRUE(ui.popups.notice.IsOpen()) << c.name;
                EXPECT_EQ(ui.popups.NoticeTitle() + ": " + ui.popups.NoticeText(),
                          std::string("The documentation could not be opened: ") + c.why +
                              ". Open https://quillmarsh.app/documentation.html in a browser")
                    << c.name;
            }
            else
            {
                EXPECT_FALSE(ui.popups.notice.IsOpen()) << c.name << ": " << ui.popups.NoticeText();
            }
            // Shown once.
            ui.popups.notice.Close();
            ui.mainMenu.ShowLaunchFailure();
            EXPECT_FALSE(ui.popups.notice.IsOpen()) << c.name;
        }
        setenv("PATH", savedPath.c_str(), 1);
    }
}
