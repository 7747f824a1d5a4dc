/*
 * Gives a test a directory of its own for as long as the object lives, with helpers to name, write
 * and read files in it. Creation may fail, which leaves path empty, so callers check that first.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmarsh-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern then holds the real name.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempDir()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }

    std::string Write(const std::string& name, const std::string& contents) const
    {
        std::string file = File(name);
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

    static std::string Read(const std::string& file)
    {
        // A file that can't be opened reads as an empty string.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string path;
};
