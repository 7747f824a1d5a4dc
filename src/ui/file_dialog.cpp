/*
 * Runs an external file chooser as a child process and turns what it prints into a path.
 * BuildDialogArguments makes the argument vector, Start spawns the child with its standard output
 * on a pipe, and Poll, called again and again without blocking, drains the pipe and judges the
 * answer once the child has ended. A started child has to be reaped by Poll or Stop, or it stays
 * behind as a zombie.
 */
#include "ui/file_dialog.h"

#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info = {};
    // Folders can carry the execute bit too, so the entry must be a regular file before its
    // permission counts.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool FindOnPath(const std::string& name, std::string& found)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string folders(path);
    size_t start = 0;
    // The bound is inclusive so that an empty last entry is seen: for "/bin:" start reaches 5, the
    // string's size, and the entry is read as the current folder.
    while (start <= folders.size())
    {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate))
        {
            found = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

FileDialogRequest OpenSceneDialog()
{
    return FileDialogRequest{EFileDialogKind::Open, "Open quillmarsh scene file ", "", "All Files", "*"};
}

FileDialogRequest SaveSceneDialog()
{
    return FileDialogRequest{EFileDialogKind::Save, "Save quillmarsh scene to ", "scene.json", "All Files", "*"};
}

FileDialogRequest ExportGltfDialog()
{
    return FileDialogRequest{EFileDialogKind::Save, "Export render image to ", "scene.gltf", "All Files", "*"};
}

FileDialogRequest ExportPngDialog()
{
    return FileDialogRequest{EFileDialogKind::Save, "Export render image to ", "export.png", "Image Files", "*.png"};
}

std::string ResolveDialogProgram(const std::string& setting)
{
    if (!setting.empty())
        return setting;
    std::string found;
    // zenity wins wherever it stands on PATH; kdialog is looked for only when no folder holds
    // zenity.
    if (FindOnPath("zenity", found) || FindOnPath("kdialog", found))
        return found;
    return std::string();
}

std::vector<std::string> BuildDialogArguments(const std::string& program, const FileDialogRequest& request)
{
    const bool save = request.kind == EFileDialogKind::Save;
    if (BaseName(program) == "kdialog")
    {
        // kdialog --getsavefilename START FILTER --title TITLE; its filter reads "Name (pattern)".
        return {program,
                save ? "--getsavefilename" : "--getopenfilename",
                request.defaultPath.empty() ? "." : request.defaultPath,
                request.filterName + " (" + request.filterPattern + ")",
                "--title",
                request.title};
    }
    std::vector<std::string> arguments = {program, "--file-selection"};
    if (save)
        arguments.push_back("--save");
    arguments.push_back("--title=" + request.title);
    if (!request.defaultPath.empty())
        arguments.push_back("--filename=" + request.defaultPath);
    // zenity parts the filter's name from its pattern with a bar, as in "Image Files | *.png".
    arguments.push_back("--file-filter=" + request.filterName + " | " + request.filterPattern);
    return arguments;
}

FileDialogProcess::~FileDialogProcess() { Stop(); }

bool FileDialogProcess::Start(const std::string& dialogProgram, const FileDialogRequest& request, std::string& error)
{
    if (IsRunning())
    {
        error = "A file dialog is already open";
        LOG_WARNING("%s\n", error.c_str());
        return false;
    }
    if (dialogProgram.empty())
    {
        error = "No file dialog program (zenity or kdialog) was found";
        LOG_ERROR("%s\n", error.c_str());
        return false;
    }
    // argv points into these strings, so they must stay alive and unchanged until the spawn
    // returns.
    std::vector<std::string> arguments = BuildDialogArguments(dialogProgram, request);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the two original descriptors out of the dialog. The copy made on
    // standard output below does not inherit the flag, so the child can still write there.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        error = std::string("The file dialog could not be started: ") + std::strerror(errno);
        LOG_ERROR("%s\n", error.c_str());
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t child = 0;
    // A program name without a slash is looked up on PATH here, so a bare name in the setting
    // works. Errors come back as the return value, not through errno.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end open, read could never report the end of the pipe.
    close(pipeFds[1]);
    if (spawned != 0)
    {
        close(pipeFds[0]);
        error = "File dialog program " + dialogProgram + " could not be started: " + std::strerror(spawned);
        LOG_ERROR("%s\n", error.c_str());
        return false;
    }
    // The frame reads what is there and goes on.
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    // Members change only after a successful spawn, so a failed Start leaves them as they were.
    pid = child;
    output = pipeFds[0];
    readFailed = false;
    kind = request.kind;
    program = dialogProgram;
    answer.clear();
    return true;
}

// Reads until the pipe is empty, ended or broken. An empty pipe stays open for the next call; the
// other two cases close it, after which further calls do nothing.
void FileDialogProcess::ReadAvailable()
{
    char buffer[1024];
    while (output >= 0)
    {
        const ssize_t count = read(output, buffer, sizeof(buffer));
        if (count == 0)
        {
            CloseOutput();
            return;
        }
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                readFailed = true;
                CloseOutput();
            }
            return;
        }
        // Past the limit the rest is drained and dropped, so the child never blocks on a full pipe.
        const size_t room = answer.size() <= kMaxDialogOutput ? kMaxDialogOutput + 1 - answer.size() : 0;
        // answer grows to at most 4097 bytes, one past the limit, so that Poll can tell a longer
        // answer from one of exactly 4096. With 4000 bytes held, room is 97 and a read of 1024
        // adds just 97.
        answer.append(buffer, std::min(room, static_cast<size_t>(count)));
    }
}

void FileDialogProcess::CloseOutput()
{
    if (output >= 0)
        close(output);
    output = -1;
}

// Sets path only for Chosen and error only for Failed; the other outcomes leave both alone.
EFileDialogOutcome FileDialogProcess::Poll(std::string& path, std::string& error)
{
    if (!IsRunning())
        return EFileDialogOutcome::Cancelled;
    // Drained before the wait, since a child blocked on a full pipe would not end.
    ReadAvailable();
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0 || (ended < 0 && errno == EINTR))
        return EFileDialogOutcome::Running;
    // Whatever the program wrote before it ended; a child of its own may hold the pipe open, so
    // the end of the program, not of the pipe, ends the dialog.
    ReadAvailable();
    CloseOutput();
    // The system may reuse the number once the child is reaped, so it is dropped ahead of every
    // outcome below; a later Stop could otherwise kill an unrelated process.
    pid = -1;
    if (ended < 0 || readFailed)
    {
        error = "File dialog program " + program + ": its answer could not be read";
        LOG_ERROR("%s\n", error.c_str());
        return EFileDialogOutcome::Failed;
    }
    // Both dialog programs exit with 1 when the user cancels; death by a signal is treated the
    // same way.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return EFileDialogOutcome::Cancelled;
    std::string text = answer;
    // A NUL would cut the path short in the C calls that take it.
    if (text.size() > kMaxDialogOutput || text.find('\0') != std::string::npos)
    {
        error = "File dialog program " + program + " answered with no usable path";
        LOG_ERROR("%s\n", error.c_str());
        return EFileDialogOutcome::Failed;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (kind == EFileDialogKind::Save)
    {
        // A lone slash is kept: "/tmp/a.json/" becomes "/tmp/a.json" and "//" becomes "/".
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
    }
    if (text.empty() || text.find('\n') != std::string::npos)
        return EFileDialogOutcome::Cancelled;
    path = text;
    return EFileDialogOutcome::Chosen;
}

void FileDialogProcess::Stop()
{
    if (!IsRunning())
        return;
    // SIGKILL cannot be caught or ignored, so the blocking wait does not depend on the dialog's
    // cooperation. The wait is repeated when a signal interrupts it.
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
    {
    }
    CloseOutput();
    pid = -1;
}
