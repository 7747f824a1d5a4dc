/*
 * Filters log messages by level and an on/off switch, then hands each one that passes either to an
 * installed sink or to standard output as a coloured line with time, level, file name and line
 * number. The settings are process-wide atomics that any thread may read while it logs.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
// Written at start-up and read by every thread that logs.
std::atomic<LogSinkCallback> g_sink{nullptr};
std::atomic<void*> g_sinkUser{nullptr};
std::atomic<int> g_threshold{static_cast<int>(ELogLevel::Error)};
std::atomic<bool> g_enabled{true};

const char* const kLevelNames[] = {"ELogLevel::Debug", "ELogLevel::Info", "ELogLevel::Warning", "ELogLevel::Error"};
const char* const kLevelColours[] = {"\x1b[94m", "\x1b[36m", "\x1b[32m", "\x1b[33m"};
} // namespace

const char* LogLevelName(int level)
{
    if (level < 0 || level > static_cast<int>(ELogLevel::Error))
        return nullptr;
    return kLevelNames[level];
}

void SetLogSink(LogSinkCallback callback, void* user)
{
    // The user pointer goes first, so a thread that already sees the new callback also finds the
    // pointer stored with it.
    g_sinkUser.store(user);
    g_sink.store(callback);
}

void SetLogThreshold(int threshold) { g_threshold.store(threshold); }

void SetLogEnabled(bool enabled) { g_enabled.store(enabled); }

void LogMessage(int level, const char* sourcePath, int line, const char* format, ...)
{
    // A level passes when it is not above the threshold: the default, Error (3), lets all four
    // named levels through, while 1 drops Warning and Error.
    if (level > g_threshold.load(std::memory_order_relaxed) || !g_enabled.load(std::memory_order_relaxed))
        return;

    const char* slash = std::strrchr(sourcePath, '/');
    const char* fileName = slash ? slash + 1 : sourcePath;

    va_list args;
    va_start(args, format);
    if (LogSinkCallback sink = g_sink.load())
    {
        // The sink gets the whole path and the unformatted arguments, which are valid only until
        // va_end.
        sink(g_sinkUser.load(), level, sourcePath, line, format, args);
        va_end(args);
        return;
    }

    char timeText[16] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(timeText, sizeof(timeText), "%H:%M:%S", &local);

    // Levels below Debug pass the threshold test but have no name or colour of their own.
    const char* name = LogLevelName(level);
    // A non-null name proves that the level is a valid index into the colours.
    const char* colour = name ? kLevelColours[level] : "";
    std::printf("%s %s%-5s\x1b[0m \x1b[90m%s:%d:\x1b[0m ", timeText, colour, name ? name : "", fileName, line);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}
