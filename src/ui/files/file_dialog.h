#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// File choosers run as a separate dialog program (zenity, or kdialog), started directly with an
// argument vector, never through a shell. The program runs beside the frame loop (see
// FileDialogProcess): the window keeps drawing while a dialog is up.

enum class EFileDialogKind : int
{
    Open = 0,
    Save = 1,
};

struct FileDialogRequest
{
    EFileDialogKind kind = EFileDialogKind::Open;
    std::string title;
    // Preselected file name or path; empty for none.
    std::string defaultPath;
    std::string filterName;
    std::string filterPattern;
};

// The scene file's open and save dialogs. Saving replaces an existing file without asking.
FileDialogRequest OpenSceneDialog();
FileDialogRequest SaveSceneDialog();
// The exports' save dialogs (both titled as the image export is).
FileDialogRequest ExportGltfDialog();
FileDialogRequest ExportPngDialog();

// The chosen path is at most this long; a longer answer is refused, never cut.
constexpr size_t kMaxDialogOutput = 4096;

// The program to run: the setting when it is given (a name looked up on PATH or a path),
// otherwise "zenity" or "kdialog", whichever PATH holds first; empty when there is none.
std::string ResolveDialogProgram(const std::string& setting);

// The argument vector, program first. A program whose file name is "kdialog" gets kdialog's
// options, any other zenity's.
std::vector<std::string> BuildDialogArguments(const std::string& program, const FileDialogRequest& request);

enum class EFileDialogOutcome : int
{
    Running = 0,
    Chosen = 1,
    // The user cancelled: the program exited with the dialogs' cancel status (1), or was stopped.
    Cancelled = 2,
    // The program could not be started or read, exited with another status, was ended by a
    // signal, or answered with no usable path.
    Failed = 3,
};

// One dialog program running as a child process. A watcher thread reads its answer as it comes
// (bounded to kMaxDialogOutput bytes; the rest is drained and dropped, so the program never blocks
// on a full pipe) and waits for its end, which it reports through the wake function: the frames
// need not look for it. Main thread but for the wake. A dialog still running when the object goes
// is killed and reaped.
class FileDialogProcess
{
public:
    FileDialogProcess() = default;
    ~FileDialogProcess();
    FileDialogProcess(const FileDialogProcess&) = delete;
    FileDialogProcess& operator=(const FileDialogProcess&) = delete;

    // Called on the watcher thread once the program has ended; null for none. Before Start.
    void SetWakeFunction(void (*wake)()) { wakeFunction = wake; }
    // Starts the program for the request. False, with the reason in error (and a log line), when
    // there is no program or it cannot be started; nothing runs then.
    bool Start(const std::string& program, const FileDialogRequest& request, std::string& error);
    bool IsRunning() const { return pid > 0; }
    // Whether the program has ended, so that Poll gives its outcome without waiting.
    bool HasEnded() const { return ended.load(std::memory_order_acquire); }
    // Tells whether the program ended. Once it did: Chosen with the path (trailing line feeds and,
    // for a save, trailing slashes removed), Cancelled, or Failed with the reason in error; the
    // process is then reaped and another may be started.
    EFileDialogOutcome Poll(std::string& path, std::string& error);
    // Ends a running program (the user gave up waiting); it then counts as cancelled.
    void Stop();

private:
    // The watcher thread's loop: reads the answer until the program ends, then wakes.
    void Watch();
    // Reads what the pipe holds now (watcher thread).
    void ReadAvailable();
    // Joins the watcher, reaps the program (its wait status) and closes what is left; false when
    // the program could not be reaped.
    bool Reap(int& status);

    pid_t pid = -1;
    // A descriptor that becomes readable when the program ends; -1 where the system has none (the
    // watcher then looks every 0.1 s).
    int processFd = -1;
    int output = -1;
    // Written by the watcher until it ends, read by Poll after the join.
    bool readFailed = false;
    std::string answer;
    std::atomic<bool> ended{false};
    std::thread watcher;
    void (*wakeFunction)() = nullptr;
    EFileDialogKind kind = EFileDialogKind::Open;
    std::string program;
};
