#pragma once

#include <cstddef>
#include <string>

// Longest URL that OpenUrl hands to the browser; a longer one is refused, never cut.
constexpr size_t kOpenUrlMaxLength = 255;

void PlatformInit();
// Runs "xdg-open" with the URL as its one argument, without a shell, and waits for it. False when
// the URL is too long, the opener is not found or cannot be started, or it ends with a failure
// status or by a signal; failure, when given, then says which in words ("xdg-open ended with
// status 3"), else it is emptied.
bool OpenUrl(const std::string& url, std::string* failure = nullptr);
// The directory of the running program file without a trailing "/"; empty when unknown.
std::string GetExecutableDirectory();
const char* GetExecutableName();
// Starts the program file of the running program's directory again, without a shell, and waits
// until it ends. False when the program file cannot be found or started. Whatever the new program
// reads at start (the updater's manifest) must be saved before this is called.
bool RelaunchApplication();
// The same for the program file in the given directory (absolute, or relative to the working
// directory); an empty directory starts nothing.
bool RelaunchApplication(const std::string& directory);
bool MakeExecutable(const char* path);
bool IsPathWritable(const char* path);

// Records the span from TraceStart to TraceStop into "trace.json".
void TraceStart();
void TraceStop();

namespace detail
{
// The text before the last "/" of a link of the given length read into a buffer of the given
// capacity; empty when the read failed or may have been cut.
std::string DirectoryOfLink(const char* link, long length, size_t capacity);
} // namespace detail
