#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// How long the program may take to show its window or to end, checks at exit included: far beyond
// what a loaded machine takes, so that only a fault runs into it.
constexpr std::chrono::minutes kProgramTimeout{3};

// The program as the user meets it: started as a child process on the test's X display, found by
// its window title, driven with xdotool, photographed with ImageMagick's import and closed through
// the window manager's close message. Every wait is bounded; a program still running when the
// session ends is killed. The input calls return once xdotool has sent the input, not once the
// program has taken it: the caller waits for what the screen (or a file) shows.
class ProgramSession
{
public:
    ProgramSession() = default;
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // Starts the program in the folder with the environment given (on top of the test's own; an
    // empty value removes the variable). False when it cannot be started.
    bool Start(const std::string& program, const std::string& folder,
               const std::vector<std::pair<std::string, std::string>>& environment);
    // Waits for the window with that title; false when none appears.
    bool WaitForWindow(const std::string& title);
    // The window's size as the X server has it.
    bool WindowSize(int& width, int& height) const;
    // Sends the close message, as a window manager's close button does.
    void Close() const;
    // xdotool key names, such as "ctrl+s", tapped: one press, never a repeat. The window gets the
    // input focus first. The program queues its input, so a press and release that arrive between
    // two frames are both seen, and its characters keep their order.
    void Key(const std::string& keys) const;
    // Types the text into the focused field.
    void Type(const std::string& text) const;
    // Moves the pointer to the point and clicks the left button there.
    void Click(int x, int y) const;
    // The whole screen as RGBA rows, top row first; false when import fails.
    bool Screenshot(const std::string& path, std::vector<uint8_t>& rgba, int& width, int& height) const;

    bool IsRunning();
    // Waits for the program to end; true with its exit status (signals as 128 + number).
    bool WaitForExit(int& status);

    // Runs a helper program with its arguments and waits for it; its exit status, -1 when it
    // could not run.
    static int Run(const std::vector<std::string>& arguments);

private:
    pid_t pid = -1;
    int exitStatus = -1;
    unsigned long window = 0;
};

// The mean colour of a rectangle of an RGBA screenshot.
struct MeanColour
{
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};
MeanColour Mean(const std::vector<uint8_t>& rgba, int width, int x0, int y0, int x1, int y1);
// The mean absolute difference of two screenshots' channels over a rectangle.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0, int y0, int x1,
                      int y1);
// How many distinct colours (6 bits a channel) the rectangle holds.
int DistinctColours(const std::vector<uint8_t>& rgba, int width, int x0, int y0, int x1, int y1);
