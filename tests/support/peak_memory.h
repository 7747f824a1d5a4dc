#pragma once

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// Peak memory of one hostile case, measured in a process of its own so that nothing the test
// program did before counts. The test runs itself again, alone, with QM_PEAK_MEMORY_CHILD naming a
// file into which the child writes its peak resident size (VmHWM) when it exits:
//
//     TEST(Suite, Case)
//     {
//         if (IsPeakMemoryChild())
//         {
//             ... the case, with its own EXPECTs ...
//             return;
//         }
//         EXPECT_LT(PeakResidentKibOfThisTest(), kPeakMemoryLimitKib);
//     }
constexpr const char* kPeakMemoryChildVariable = "QM_PEAK_MEMORY_CHILD";
constexpr long kPeakMemoryLimitKib = 256 * 1024;

// ThreadSanitizer's shadow memory is several times the program's own, so no bound is read there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPeakMemoryMeasurable = false;
#else
constexpr bool kPeakMemoryMeasurable = true;
#endif

// A size of /proc/self/status in KiB ("VmHWM:", "VmRSS:", "VmSize:" ...), or -1.
inline long ReadStatusKib(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    const size_t length = std::strlen(field);
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof(line), status))
    {
        if (std::strncmp(line, field, length) == 0)
            kib = std::strtol(line + length, nullptr, 10);
    }
    std::fclose(status);
    return kib;
}

// Lowers the peak resident size (VmHWM) to the present one, so that the peak of what follows can
// be read on its own.
inline bool ResetHighWater()
{
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs)
        return false;
    const bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}

namespace peak_memory_detail
{
inline long ReadHighWaterKib() { return ReadStatusKib("VmHWM:"); }

inline void WriteHighWater()
{
    const char* path = std::getenv(kPeakMemoryChildVariable);
    if (FILE* out = path ? std::fopen(path, "w") : nullptr)
    {
        std::fprintf(out, "%ld\n", ReadHighWaterKib());
        std::fclose(out);
    }
}
} // namespace peak_memory_detail

inline bool IsPeakMemoryChild()
{
    const char* value = std::getenv(kPeakMemoryChildVariable);
    if (!value || !*value)
        return false;
    static const bool registered = std::atexit(&peak_memory_detail::WriteHighWater) == 0;
    (void)registered;
    return true;
}

// The child's peak resident size in KiB, or -1 when it could not run or its test failed. Prints
// the figure, which the reports quote. extraAsanOptions ("name=value:...") go to the child's
// AddressSanitizer, such as a bound on any one allocation, which fails the child when passed.
inline long PeakResidentKibOfThisTest(const std::string& extraAsanOptions = "")
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const TempDir folder;
    if (folder.path.empty())
        return -1;
    const std::string path = folder.File("peak");

    std::string filter = "--gtest_filter=" + name;
    std::string program = "/proc/self/exe";
    std::vector<char*> arguments = {program.data(), filter.data(), nullptr};
    // AddressSanitizer's quarantine keeps freed blocks resident on purpose (up to 256 MB); without
    // it the figure is the program's own.
    std::vector<std::string> variables;
    std::string asanOptions = "ASAN_OPTIONS=quarantine_size_mb=0";
    for (char** entry = environ; *entry; ++entry)
    {
        std::string variable(*entry);
        if (variable.rfind("ASAN_OPTIONS=", 0) == 0)
            asanOptions = variable + ":quarantine_size_mb=0";
        else
            variables.push_back(variable);
    }
    if (!extraAsanOptions.empty())
        asanOptions += ":" + extraAsanOptions;
    variables.push_back(asanOptions);
    variables.push_back(std::string(kPeakMemoryChildVariable) + "=" + path);
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);

    long kib = -1;
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments.data(), environment.data()) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    {
        if (FILE* in = std::fopen(path.c_str(), "r"))
        {
            if (std::fscanf(in, "%ld", &kib) != 1)
                kib = -1;
            std::fclose(in);
        }
    }
    std::printf("Peak resident size of %s: %ld KiB\n", name.c_str(), kib);
    return kib;
}
