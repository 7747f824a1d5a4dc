/*
 * Runs a file chooser as a child process and turns its output and exit status into a path, a
 * cancel or an error. Start spawns the program with its standard output on a pipe and leaves both
 * to a watcher thread, which gathers the answer and sets the ended flag once the child is gone.
 * Poll returns at once until that flag is set, then joins the thread and reaps the child before it
 * looks at the answer, so the answer needs no lock. Stop kills the child and goes through the same
 * join and reap.
 */
#include "ui/files/file_dialog.h"

#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace
{
// How often the watcher looks for the program's end where the system cannot tell it.
constexpr int kWatchPollMs = 100;

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info = {};
    // stat follows links, so a link to a program counts. A folder can pass the X_OK test too,
    // hence the check for a regular file.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool FindOnPath(const std::string& name, std::string& found)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string folders(path);
    size_t start = 0;
    // The bound is inclusive so that an empty last entry is seen: "/usr/bin:" has size 9, start
    // becomes 9 after the first folder, and one more turn tries ".".
    while (start <= folders.size())
    {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        // An empty PATH entry stands for the current folder.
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
    // Not checked here: a setting that names no program fails later, in Start.
    if (!setting.empty())
        return setting;
    std::string found;
    // All of PATH is searched for zenity before kdialog is looked for, so zenity wins even from a
    // later folder.
    if (FindOnPath("zenity", found) || FindOnPath("kdialog", found))
        return found;
    return std::string();
}

std::vector<std::string> BuildDialogArguments(const std::string& program, const FileDialogRequest& request)
{
    const bool save = request.kind == EFileDialogKind::Save;
    // Only the file name counts, so "/usr/bin/kdialog" matches too. kdialog takes the start place
    // by position, so it is given as "." when the request has none.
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
    // Option and value form one argument, and no shell splits it, so spaces in a title or path
    // need no quoting.
    arguments.push_back("--title=" + request.title);
    if (!request.defaultPath.empty())
        arguments.push_back("--filename=" + request.defaultPath);
    arguments.push_back("--file-filter=" + request.filterName + " | " + request.filterPattern);
    return arguments;
}

// A std::thread destroyed while joinable would end the whole program; Stop joins it.
FileDialogProcess::~FileDialogProcess() { Stop(); }

bool FileDialogProcess::Start(const std::string& dialogProgram, const FileDialogRequest& request, std::string& error)
{
    // Still true after the program has ended, until Poll or Stop has reaped it; a second Start
    // before that is refused.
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
    std::vector<std::string> arguments = BuildDialogArguments(dialogProgram, request);
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which must stay alive and unchanged until
    // the spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child; the copy made on its standard output
    // below does not carry the flag and stays open.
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
    // Returns the error number itself rather than setting errno. A name without a slash is looked
    // up on PATH.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the reader would never see the end of the pipe.
    close(pipeFds[1]);
    if (spawned != 0)
    {
        close(pipeFds[0]);
        error = "File dialog program " + dialogProgram + " could not be started: " + std::strerror(spawned);
        LOG_ERROR("%s\n", error.c_str());
        return false;
    }
    // The watcher reads what is there and goes back to waiting.
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    pid = child;
    output = pipeFds[0];
#ifdef SYS_pidfd_open
    // A failed call gives -1, which Watch treats like a system without the call: it looks at
    // intervals.
    processFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#else
    processFd = -1;
#endif
    // All that the watcher uses is set before the thread starts, so it cannot see values of an
    // earlier dialog.
    readFailed = false;
    ended.store(false);
    kind = request.kind;
    program = dialogProgram;
    answer.clear();
    try
    {
        watcher = std::thread([this] { Watch(); });
    }
    catch (const std::system_error&)
    {
        // Without a watcher nothing would notice the child's end, so it is killed and reaped here.
        // Reap skips the join, as no thread exists, and resets pid.
        kill(pid, SIGKILL);
        ended.store(true);
        int status = 0;
        Reap(status);
        error = "The file dialog could not be started: no thread to wait for it";
        LOG_ERROR("%s\n", error.c_str());
        return false;
    }
    return true;
}

void FileDialogProcess::Watch()
{
    for (;;)
    {
        pollfd fds[2] = {};
        nfds_t count = 0;
        if (processFd >= 0)
            fds[count++] = pollfd{processFd, POLLIN, 0};
        if (output >= 0)
            fds[count++] = pollfd{output, POLLIN, 0};
        // The result is not needed: the read does not block and waitid returns at once, so an
        // interrupted wait only costs a turn. With neither descriptor left this is a plain sleep
        // of kWatchPollMs.
        poll(fds, count, processFd >= 0 ? -1 : kWatchPollMs);
        ReadAvailable();
        siginfo_t info = {};
        // Left waitable: Reap collects the status on the main thread.
        const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // With WNOHANG, waitid also returns 0 while the child still runs, and si_pid then stays 0.
        // An error other than an interruption ends the loop, which could otherwise run forever.
        if ((waited == 0 && info.si_pid == pid) || (waited < 0 && errno != EINTR))
            break;
    }
    // Whatever the program wrote before it ended; a child of its own may hold the pipe open, so
    // the end of the program, not of the pipe, ends the dialog.
    ReadAvailable();
    // Set before the wake, so the woken loop finds HasEnded true and with it all that was read.
    ended.store(true, std::memory_order_release);
    if (wakeFunction)
        wakeFunction();
}

void FileDialogProcess::ReadAvailable()
{
    char buffer[1024];
    while (output >= 0)
    {
        const ssize_t count = read(output, buffer, sizeof(buffer));
        // No writer is left. The descriptor is dropped, as poll would otherwise report the hang-up
        // at once on every turn.
        if (count == 0)
        {
            close(output);
            output = -1;
            return;
        }
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                readFailed = true;
                close(output);
                output = -1;
            }
            return;
        }
        // Past the limit the rest is drained and dropped, so the child never blocks on a full pipe.
        const size_t room = answer.size() <= kMaxDialogOutput ? kMaxDialogOutput + 1 - answer.size() : 0;
        // One byte past the limit is kept so that Poll can tell a too long answer: with 4000 bytes
        // held and 1024 read, room is 97 and the answer stops at 4097.
        answer.append(buffer, std::min(room, static_cast<size_t>(count)));
    }
}

bool FileDialogProcess::Reap(int& status)
{
    // The join comes first: the watcher uses pid and both descriptors until it returns. The
    // callers have seen the child end or killed it, so neither wait lasts.
    if (watcher.joinable())
        watcher.join();
    pid_t reaped = -1;
    do
    {
        reaped = waitpid(pid, &status, 0);
    } while (reaped == -1 && errno == EINTR);
    if (output >= 0)
        close(output);
    if (processFd >= 0)
        close(processFd);
    output = -1;
    processFd = -1;
    pid = -1;
    return reaped > 0;
}

EFileDialogOutcome FileDialogProcess::Poll(std::string& path, std::string& error)
{
    // Also the answer after Stop, which leaves no program running.
    if (!IsRunning())
        return EFileDialogOutcome::Cancelled;
    if (!HasEnded())
        return EFileDialogOutcome::Running;
    int status = 0;
    const auto fail = [&](const std::string& reason) {
        error = "File dialog program " + program + " " + reason;
        LOG_ERROR("%s\n", error.c_str());
        return EFileDialogOutcome::Failed;
    };
    // Reap must run before readFailed is looked at, since its join makes the watcher's last writes
    // visible.
    if (!Reap(status) || readFailed)
        return fail("ended, but its answer could not be read");
    if (WIFSIGNALED(status))
    {
        const int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        return fail("was ended by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : ""));
    }
    // zenity and kdialog exit 1 when the user cancels.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
        return EFileDialogOutcome::Cancelled;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("failed with exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status));
    std::string text = answer;
    if (text.size() > kMaxDialogOutput || text.find('\0') != std::string::npos)
        return fail("answered with no usable path");
    // A printed "/tmp/a.json\n" becomes "/tmp/a.json".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (kind == EFileDialogKind::Save)
    {
        // "/tmp/scene/" becomes "/tmp/scene", while a lone "/" is kept.
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
    }
    if (text.empty())
        return fail("answered with no path");
    // The trailing line feeds are gone by now, so one found here lies inside the answer.
    if (text.find('\n') != std::string::npos)
        return fail("answered with several lines, not one path");
    path = text;
    return EFileDialogOutcome::Chosen;
}

void FileDialogProcess::Stop()
{
    if (!IsRunning())
        return;
    // The child has not been reaped, so its pid cannot belong to another process even if it has
    // already ended. SIGKILL cannot be ignored, so the join in Reap returns; the watcher still
    // calls the wake function on its way out.
    kill(pid, SIGKILL);
    int status = 0;
    Reap(status);
}
