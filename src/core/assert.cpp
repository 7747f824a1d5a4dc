#include "core/assert.h"

#include "core/log.h"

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

void ReportAssertFailure(const char* condition, const char* message, const char* file, int line,
                         const char* function)
{
    void* addresses[64];
    int count = backtrace(addresses, 64);
    char** symbols = backtrace_symbols(addresses, count);

    char trace[4096];
    size_t used = 0;
    bool full = false;
    const char* filter = g_moduleFilter.load();
    for (int i = 0; symbols && i < count && !full; ++i)
    {
        if (filter && !std::strstr(symbols[i], filter))
            continue;
        size_t length = std::strlen(symbols[i]);
        // Room for the text, its newline and the closing zero; a cut line still ends in "\n".
        size_t room = sizeof(trace) - 2 - used;
        if (length > room)
        {
            length = room;
            full = true;
        }
        std::memcpy(trace + used, symbols[i], length);
        used += length;
        trace[used++] = '\n';
    }
    trace[used] = '\0';
    std::free(symbols);

    const int error = static_cast<int>(ELogLevel::Error);
    LogMessage(error, kAssertSource, __LINE__, "ASSERT: %s\n", condition);
    if (message)
        LogMessage(error, kAssertSource, __LINE__, "%s\n", message);
    LogMessage(error, kAssertSource, __LINE__, "%s:%s:%d\n", file, function, line);
    LogMessage(error, kAssertSource, __LINE__, "\n%s\n", trace);
}
