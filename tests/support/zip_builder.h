#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes small zip archives for tests, byte by byte, so that fixtures can hold what archiving
// tools refuse to make (two members of one name, for instance).
class ZipBuilder
{
public:
    // Appends a member, stored as is or deflated. A unixMode other than 0 (st_mode: file type and
    // permission bits) marks the member as made on Unix with that mode, as `zip -y` stores a link.
    void Add(const std::string& name, const std::string& data, bool deflate = false, uint32_t unixMode = 0);
    // The whole archive: local headers and data, the central directory in the order of Add,
    // and the end record.
    std::string Finish() const;

private:
    struct Member
    {
        std::string name;
        uint32_t crc;
        uint16_t method;
        uint32_t size;
        uint32_t unixMode;
        std::string data; // as written: stored or raw deflate
    };
    std::vector<Member> members;
};
