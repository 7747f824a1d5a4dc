/*
 * Holds two scoped captures for tests: one takes over the logger's sink, the other the process's
 * stdout descriptor. Both redirect in the constructor and end the redirection in the destructor at
 * the latest, so an object's lifetime bounds what it collects.
 */
#pragma once

#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Collects what the logger prints (formatted) while it lives, instead of standard output. Any
// thread may log into it; read entries once the logging threads are done (or through Text).
class LogCapture
{
public:
    LogCapture() { SetLogSink(&LogCapture::Sink, this); }
    ~LogCapture() { SetLogSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Entry
    {
        int level;
        std::string path;
        int line;
        std::string text;
    };
    std::vector<Entry> entries;

    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const Entry& entry : entries)
            all += entry.text;
        return all;
    }

private:
    mutable std::mutex mutex;

    static void Sink(void* user, int level, const char* path, int line, const char* format, va_list args)
    {
        // The first vsnprintf uses up its argument list, so measuring runs on a copy and args
        // stays intact for the second call.
        va_list copy;
        va_copy(copy, args);
        int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        // size() + 1 makes room for the terminator, which lands on the string's own closing null.
        // A failed measurement leaves the text empty.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
        auto* capture = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> lock(capture->mutex);
        capture->entries.push_back({level, path, line, text});
    }
};

// Redirects the process's standard output into a temporary file while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        // Text buffered so far belongs to the old destination and must leave before the descriptor
        // changes.
        std::fflush(stdout);
        file = std::tmpfile();
        saved = dup(fileno(stdout));
        dup2(fileno(file), fileno(stdout));
    }
    ~StdoutCapture() { Restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restoring first flushes the last output into the file, which is then read from the start. A
    // second call finds no file and returns an empty string.
    std::string Finish()
    {
        Restore();
        std::string text;
        if (!file)
            return text;
        std::rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
        file = nullptr;
        return text;
    }

private:
    void Restore()
    {
        // saved is -1 once restored, so the destructor has nothing left to undo after Finish.
        if (saved < 0)
            return;
        std::fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
        saved = -1;
    }

    FILE* file = nullptr;
    int saved = -1;
};
