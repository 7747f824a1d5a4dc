/*
 * Reports a failed condition as error-level log messages: the condition, an optional message, the
 * place, then a stack trace. The trace is collected first, narrowed to the lines containing the
 * process-wide filter and cut to a fixed buffer on the stack. The filter is an atomic pointer, so
 * one thread may set it while another reports, and its text must outlive its use.
 */
#include "core/assert.h"

#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>

namespace
{
std::atomic<const char*> g_moduleFilter{nullptr};
constexpr const char* kAssertSource = "src/core/assert";
} // namespace

void SetAssertModuleFilter(const char* filter) { g_moduleFilter.store(filter); }

void FormatAssertTrace(const char* const* lines, int count, const char* filter, char* trace, size_t size)
{
    if (!trace || size < 2)
        return;
    size_t used = 0;
    // Each line needs room for its newline and the closing zero; a cut line still ends in "\n",
    // and a line that fills the room exactly leaves none for the next.
    for (int i = 0; lines && i < count && used + 2 <= size; ++i)
    {
        if (filter && !std::strstr(lines[i], filter))
            continue;
        // Two bytes stay reserved for the newline and the zero: with size 6 and nothing used, room
        // is 4, so "abcdef" is kept as "abcd\n" plus the zero.
        const size_t room = size - 2 - used;
        const size_t length = std::min(std::strlen(lines[i]), room);
        std::memcpy(trace + used, lines[i], length);
        used += length;
        trace[used++] = '\n';
    }
    trace[used] = '\0';
}

void ReportAssertFailure(const char* condition, const char* message, const char* file, int line, const char* function)
{
    void* addresses[64];
    int count = backtrace(addresses, 64);
    char** symbols = backtrace_symbols(addresses, count);
    char trace[4096];
    // Without symbols the count passed is 0, which gives an empty trace; the condition and place
    // are still logged.
    FormatAssertTrace(symbols, symbols ? count : 0, g_moduleFilter.load(), trace, sizeof(trace));
    std::free(symbols);

    const int error = static_cast<int>(ELogLevel::Error);
    LogMessage(error, kAssertSource, __LINE__, "ASSERT: %s\n", condition);
    if (message)
        LogMessage(error, kAssertSource, __LINE__, "%s\n", message);
    LogMessage(error, kAssertSource, __LINE__, "%s:%s:%d\n", file, function, line);
    LogMessage(error, kAssertSource, __LINE__, "\n%s\n", trace);
}
