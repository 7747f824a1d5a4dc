/*
 * Runs a program as a child process, drives its X window through helper tools and measures
 * rectangles of its screenshots. Start sets pid and WaitForWindow sets window, and the calls that
 * address the window depend on that order. The waits poll with short pauses, and IsRunning, which
 * they call, also collects the ended child and records its exit status. Each function that talks
 * to the X server opens and closes a connection of its own.
 */
#include "program_session.h"

#include "support/gate.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

extern char** environ;

namespace
{
// The first window below the root whose name is the title.
Window FindWindow(Display* display, Window root, const std::string& title)
{
    // Searches depth first, testing a child's own name before its descendants. The recursion
    // matters because a window manager may put the program's window inside a frame window, so that
    // it is no direct child of the root.
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name)
        {
            if (title == name)
                found = children[i];
            XFree(name);
        }
        if (!found)
            found = FindWindow(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

// Between two looks at the display or the process while waiting for them.
void PauseBetweenLooks() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
} // namespace

ProgramSession::~ProgramSession()
{
    // IsRunning collects a child that has already ended and clears pid, so the signal cannot reach
    // another process that was given the same number. The wait after the kill keeps a zombie from
    // staying behind.
    if (pid > 0 && IsRunning())
    {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

bool ProgramSession::Start(const std::string& program, const std::string& folder,
                           const std::vector<std::pair<std::string, std::string>>& environment)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string text = *entry;
        // Splits at the first equals sign, since values may hold more: "A=b=c" gives the name A
        // and the value "b=c".
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment)
    {
        if (value.empty())
            variables.erase(name);
        else
            variables[name] = value;
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables)
        texts.push_back(name + "=" + value);
    // Pointers are taken only once texts is complete, because a growing vector moves its strings
    // and would leave them dangling. The list must end with a null pointer.
    std::vector<char*> envp;
    for (std::string& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string file = program;
    char* argv[] = {file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child alone; a relative program path is looked up from there.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const int result = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn leaves pid unspecified, and IsRunning and the destructor act on any positive
    // value.
    if (result != 0)
        pid = -1;
    return result == 0;
}

bool ProgramSession::WaitForWindow(const std::string& title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Also stops when the program ends, so an early crash does not use up the timeout. The
    // condition stores each search's result, so window is 0 unless the last look found it.
    StepUntil([&] { return (window = FindWindow(display, DefaultRootWindow(display), title)) != 0 || !IsRunning(); },
              [] { PauseBetweenLooks(); }, kProgramTimeout);
    XCloseDisplay(display);
    return window != 0;
}

bool ProgramSession::WindowSize(int& width, int& height) const
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XWindowAttributes attributes;
    // Without a window the request is skipped, as an invalid id raises an X error, which ends the
    // process by default. The outputs then stay unchanged.
    const bool known = window && XGetWindowAttributes(display, window, &attributes);
    if (known)
    {
        width = attributes.width;
        height = attributes.height;
    }
    XCloseDisplay(display);
    return known;
}

void ProgramSession::Close() const
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

void ProgramSession::Key(const std::string& keys) const
{
    Run({"xdotool", "windowfocus", "--sync", std::to_string(window)});
    Run({"xdotool", "key", keys});
}

// Sets no focus itself: the text goes to whatever holds it, for instance after an earlier Key.
void ProgramSession::Type(const std::string& text) const { Run({"xdotool", "type", text}); }

void ProgramSession::Click(int x, int y) const
{
    // The coordinates are the screen's, not the window's. With --sync the click waits until the
    // pointer has moved.
    Run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

bool ProgramSession::Screenshot(const std::string& path, std::vector<uint8_t>& rgba, int& width, int& height) const
{
    if (Run({"import", "-window", "root", path}) != 0)
        return false;
    int channels = 0;
    // The 4 asks for RGBA whatever the file holds, so the buffer is always width * height * 4
    // bytes.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!pixels)
        return false;
    rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return true;
}

bool ProgramSession::IsRunning()
{
    if (pid <= 0)
        return false;
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == 0)
        return true;
    // An ordinary exit keeps its code; a death by signal 9 becomes 128 + 9 = 137.
    if (done == pid)
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The number is free for reuse once the child is collected, so it is forgotten here; later
    // calls return false at once.
    pid = -1;
    return false;
}

bool ProgramSession::WaitForExit(int& status)
{
    if (!StepUntil([&] { return !IsRunning(); }, [] { PauseBetweenLooks(); }, kProgramTimeout))
        return false;
    // Still -1 if no program was ever started, since IsRunning is then false from the first look.
    status = exitStatus;
    return true;
}

int ProgramSession::Run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the helper's standard output; its error messages still reach the test's log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int result = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return -1;
    int status = 0;
    // A helper ended by a signal has no exit code and counts as a failure to run.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The right and bottom edges are exclusive, and the rectangle must lie within the image. An empty
// one gives zeros.
MeanColour Mean(const std::vector<uint8_t>& rgba, int width, int x0, int y0, int x1, int y1)
{
    MeanColour mean;
    double count = 0.0;
    for (int y = y0; y < y1; ++y)
    {
        for (int x = x0; x < x1; ++x)
        {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            mean.r += p[0];
            mean.g += p[1];
            mean.b += p[2];
            count += 1.0;
        }
    }
    if (count > 0.0)
    {
        mean.r /= count;
        mean.g /= count;
        mean.b /= count;
    }
    return mean;
}

int DistinctColours(const std::vector<uint8_t>& rgba, int width, int x0, int y0, int x1, int y1)
{
    std::set<uint32_t> colours;
    for (int y = y0; y < y1; ++y)
    {
        for (int x = x0; x < x1; ++x)
        {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            // Dropping two bits a channel makes near shades count as one: 252 to 255 all become
            // 63. The rest is packed into 18 bits, so (255, 0, 4) gives 63 * 4096 + 0 + 1 =
            // 258049.
            colours.insert((uint32_t{p[0]} >> 2) << 12 | (uint32_t{p[1]} >> 2) << 6 | (uint32_t{p[2]} >> 2));
        }
    }
    return static_cast<int>(colours.size());
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0, int y0, int x1,
                      int y1)
{
    // Images of different sizes count as wholly different: 255 is the largest mean possible.
    if (a.size() != b.size())
        return 255.0;
    double sum = 0.0;
    double count = 0.0;
    for (int y = y0; y < y1; ++y)
    {
        for (int x = x0; x < x1; ++x)
        {
            const size_t at = (static_cast<size_t>(y) * width + x) * 4;
            // Alpha is left out. A single pixel that differs by 3 in red alone gives 3 / 3 = 1.
            for (size_t c = 0; c < 3; ++c)
            {
                sum += std::abs(static_cast<int>(a[at + c]) - static_cast<int>(b[at + c]));
                count += 1.0;
            }
        }
    }
    return count > 0.0 ? sum / count : 0.0;
}
