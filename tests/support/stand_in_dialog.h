#pragma once

#include "support/temp_dir.h"

#include <sys/stat.h>

#include <string>
#include <vector>

// A stand-in for the file dialog program: a shell script in the folder that records its argument
// vector (program first, NUL-separated) in "args" and answers with the contents of "answer",
// exiting with the given status; without an "answer" file it exits 1, as a cancelled dialog does.
inline std::string WriteStandInDialog(const TempDir& dir, const std::string& name, int status = 0)
{
    const std::string answer = dir.File("answer");
    const std::string script =
        dir.Write(name, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + dir.File("args") + "'\n[ -f '" + answer +
                            "' ] || exit 1\ncat '" + answer + "'\nexit " + std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
    return script;
}

// A stand-in that answers with the contents of "answer" only once the folder holds a file
// "release", however long that takes; it gives up when the process that started it has gone, so a
// test that fails before the release leaves nothing running.
inline std::string WriteHeldStandInDialog(const TempDir& dir, const std::string& name)
{
    const std::string script = dir.Write(
        name, "#!/bin/sh\nwhile [ ! -f '" + dir.File("release") +
                  "' ]; do kill -0 $PPID 2>/dev/null || exit 1; sleep 0.01; done\ncat '" + dir.File("answer") + "'\n");
    chmod(script.c_str(), 0755);
    return script;
}

// The argument vector of the last run, and forgets it: empty when no dialog ran since.
inline std::vector<std::string> TakeStandInArguments(const TempDir& dir)
{
    const std::string text = TempDir::Read(dir.File("args"));
    std::filesystem::remove(dir.File("args"));
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start))
    {
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}
