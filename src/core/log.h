#pragma once

#include <cstdarg>

enum class ELogLevel : int
{
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
};

// Receives every message that passes the filter instead of standard output.
using LogSinkCallback = void (*)(void* user, int level, const char* sourcePath, int line, const char* format,
                                 va_list args);

void LogMessage(int level, const char* sourcePath, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Text of a level ("ELogLevel::Error"), or null for a value outside the enumeration.
const char* LogLevelName(int level);

void SetLogSink(LogSinkCallback callback, void* user);
void SetLogThreshold(int threshold);
void SetLogEnabled(bool enabled);

#define LOG_DEBUG(...) LogMessage(static_cast<int>(ELogLevel::Debug), __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFO(...) LogMessage(static_cast<int>(ELogLevel::Info), __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARNING(...) LogMessage(static_cast<int>(ELogLevel::Warning), __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) LogMessage(static_cast<int>(ELogLevel::Error), __FILE__, __LINE__, __VA_ARGS__)
