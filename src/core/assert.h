#pragma once

// Stores the pointer, not a copy: only stack lines containing this text are reported.
void SetAssertModuleFilter(const char* filter);

#include <cstddef>

// Assembles the trace text of a report in a buffer of size bytes (at least 2): each line that
// contains the filter (every line when the filter is null) followed by "\n". Text that does not
// fit is cut so that the buffer ends in "\n" and a zero; nothing is written past size bytes.
void FormatAssertTrace(const char* const* lines, int count, const char* filter, char* trace, size_t size);

// Logs the failed condition, the optional message, the place and a stack trace; returns normally.
void ReportAssertFailure(const char* condition, const char* message, const char* file, int line, const char* function);

#ifdef QM_ENABLE_ASSERTS
#define QM_ASSERT(cond, msg)                                               \
    do                                                                     \
    {                                                                      \
        if (!(cond))                                                       \
            ReportAssertFailure(#cond, msg, __FILE__, __LINE__, __func__); \
    } while (0)
#else
#define QM_ASSERT(cond, msg) ((void)0)
#endif
