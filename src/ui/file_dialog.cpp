#include "ui/file_dialog.h"

#include "core/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool FindOnPath(const std::string& name, std::string& found)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string folders(path);
    size_t start = 0;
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

// Reads the child's whole output, at most limit + 1 bytes kept; false on a read error.
bool ReadAll(int fd, std::string& output, size_t limit)
{
    char buffer[1024];
    for (;;)
    {
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count == 0)
            return true;
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Past the limit the rest is drained and dropped, so the child never blocks on a full pipe.
        const size_t room = output.size() <= limit ? limit + 1 - output.size() : 0;
        output.append(buffer, std::min(room, static_cast<size_t>(count)));
    }
}

bool WaitForExit(pid_t pid, int& status)
{
    while (waitpid(pid, &status, 0) == -1)
    {
        if (errno != EINTR)
            return false;
    }
    return true;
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
    arguments.push_back("--file-filter=" + request.filterName + " | " + request.filterPattern);
    return arguments;
}

bool RunFileDialog(const std::string& program, const FileDialogRequest& request, std::string& path)
{
    if (program.empty())
    {
        LOG_ERROR("No file dialog program (zenity or kdialog) was found; the dialog counts as cancelled\n");
        return false;
    }
    std::vector<std::string> arguments = BuildDialogArguments(program, request);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        LOG_ERROR("File dialog: cannot create a pipe: %s\n", std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0)
    {
        close(pipeFds[0]);
        LOG_ERROR("File dialog program %s could not be started: %s\n", program.c_str(), std::strerror(spawned));
        return false;
    }

    std::string output;
    const bool readOk = ReadAll(pipeFds[0], output, kMaxDialogOutput);
    close(pipeFds[0]);
    int status = 0;
    if (!WaitForExit(pid, status) || !readOk)
    {
        LOG_ERROR("File dialog program %s: its answer could not be read\n", program.c_str());
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false; // Cancelled (zenity and kdialog exit 1) or failed.
    if (output.size() > kMaxDialogOutput || output.find('\0') != std::string::npos)
    {
        LOG_ERROR("File dialog program %s answered with no usable path\n", program.c_str());
        return false;
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    if (request.kind == EFileDialogKind::Save)
    {
        while (output.size() > 1 && output.back() == '/')
            output.pop_back();
    }
    if (output.empty() || output.find('\n') != std::string::npos)
        return false;
    path = output;
    return true;
}
