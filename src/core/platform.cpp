/*
 * Starts other programs and waits for them, finds the running program's own directory, and times
 * one span into a trace file. OpenUrl and RelaunchApplication both go through SpawnAndWait, which
 * blocks the calling thread until the child ends; they differ in how the program is looked up and
 * in what they make of its exit status. TraceStart and TraceStop share a single atomic start time.
 */
#include "core/platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr const char* kExecutableName = "quillmarsh";
constexpr size_t kLinkBufferSize = 1024;

// Starts the program and waits for it: 0 with its wait status, else the error that kept it from
// starting or from being waited for.
int SpawnAndWait(const char* file, char* const argv[], bool searchPath, int& status)
{
    pid_t pid = 0;
    // Both spawn calls return the error number instead of setting errno; only the first searches
    // PATH.
    int result = searchPath ? posix_spawnp(&pid, file, nullptr, nullptr, argv, environ)
                            : posix_spawn(&pid, file, nullptr, nullptr, argv, environ);
    if (result != 0)
        return result;
    while (waitpid(pid, &status, 0) == -1)
    {
        // A signal handled during the wait is no failure, so the wait is repeated.
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Negative while no trace is running.
std::atomic<long long> g_traceStartMicros{-1};

long long NowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

void PlatformInit() {}

bool OpenUrl(const std::string& url, std::string* failure)
{
    std::string program = "xdg-open";
    std::string why;
    if (url.size() > kOpenUrlMaxLength)
    {
        why = "the address is longer than " + std::to_string(kOpenUrlMaxLength) + " bytes";
    }
    else
    {
        // argv takes pointers to writable characters, hence a copy of the const URL.
        std::string argument = url;
        char* argv[] = {program.data(), argument.data(), nullptr};
        int status = 0;
        const int error = SpawnAndWait(program.c_str(), argv, true, status);
        if (error == ENOENT)
            why = program + " was not found";
        else if (error != 0)
            why = program + " could not be started: " + std::strerror(error);
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            why = program + " ended with status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            why = program + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (failure)
        *failure = why;
    // An empty reason stands for success, so a failure branch has to set one.
    return why.empty();
}

std::string detail::DirectoryOfLink(const char* link, long length, size_t capacity)
{
    // readlink gives -1 on failure and cuts a long path silently, so a length that fills the
    // buffer, 1024 of 1024, counts as unknown.
    if (length <= 0 || static_cast<size_t>(length) >= capacity)
        return std::string();
    for (long i = length - 1; i >= 0; --i)
    {
        // In "/opt/app/run" the last slash is at index 8, and the first 8 characters are
        // "/opt/app".
        if (link[i] == '/')
            return std::string(link, static_cast<size_t>(i));
    }
    return std::string();
}

std::string GetExecutableDirectory()
{
    char link[kLinkBufferSize];
    long length = static_cast<long>(readlink("/proc/self/exe", link, sizeof(link)));
    return detail::DirectoryOfLink(link, length, sizeof(link));
}

const char* GetExecutableName() { return kExecutableName; }

bool RelaunchApplication() { return RelaunchApplication(GetExecutableDirectory()); }

bool RelaunchApplication(const std::string& directory)
{
    if (directory.empty())
        return false;
    std::string path = directory + "/" + kExecutableName;
    char* argv[] = {path.data(), nullptr};
    int status = 0;
    // The child's exit status is not looked at: having been started and waited for is success.
    return SpawnAndWait(path.c_str(), argv, false, status) == 0;
}

// Replaces the whole permission set: the owner gets read, write and execute, group and others get
// nothing.
bool MakeExecutable(const char* path) { return chmod(path, S_IRWXU) == 0; }

bool IsPathWritable(const char* path) { return access(path, W_OK) == 0; }

void TraceStart() { g_traceStartMicros.store(NowMicros()); }

void TraceStop()
{
    // Taking the start and resetting it in one step means a second stop without a new start writes
    // nothing.
    long long start = g_traceStartMicros.exchange(-1);
    if (start < 0)
        return;
    long long duration = NowMicros() - start;
    if (FILE* file = std::fopen("trace.json", "w"))
    {
        std::fprintf(file,
                     "{\"traceEvents\":[{\"name\":\"trace\",\"ph\":\"X\",\"ts\":0,\"dur\":%lld,"
                     "\"pid\":%d,\"tid\":0}]}",
                     duration, static_cast<int>(getpid()));
        std::fclose(file);
    }
}
