#pragma once

// Stores the pointer, not a copy: only stack lines containing this text are reported.
void SetAssertModuleFilter(const char* filter);

// Logs the failed condition, the optional message, the place and a stack trace; returns normally.
void ReportAssertFailure(const char* condition, const char* message, const char* file, int line,
                         const char* function);

#ifdef QM_ENABLE_ASSERTS
#define QM_ASSERT(cond, msg)                                                                   \
    do                                                                                         \
    {                                                                                          \
        if (!(cond))                                                                           \
            ReportAssertFailure(#cond, msg, __FILE__, __LINE__, __func__);                     \
    } while (0)
#else
#define QM_ASSERT(cond, msg) ((void)0)
#endif
