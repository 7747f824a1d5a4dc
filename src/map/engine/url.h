#pragma once

#include <cstdint>
#include <string>

namespace MapEngine
{

// A URL text with the positions of its parts, found once on construction. Only the text is read
// back; parts of texts longer than 65535 bytes are cut to what 16-bit offsets can name.
class Url
{
public:
    struct Part
    {
        uint16_t start = 0;
        uint16_t count = 0;
    };

    enum Flag : uint32_t
    {
        HasScheme = 1u << 0,
        Standardized = 1u << 1,
        HasHttpScheme = 1u << 2,
        HasFileScheme = 1u << 3,
        IsDataUrl = 1u << 4,
        IsBase64Data = 1u << 5,
    };

    explicit Url(const std::string& text);
    Url(const Url& other) = default;
    Url& operator=(const Url& other) = default;

    const std::string& string() const { return text; }
    uint32_t flags() const { return flagBits; }

    // Substrings of the parts; empty when a part is absent.
    std::string scheme() const { return part(schemePart); }
    std::string location() const { return part(locationPart); }
    std::string path() const { return part(pathPart); }
    std::string parameters() const { return part(parametersPart); }
    std::string query() const { return part(queryPart); }
    std::string fragment() const { return part(fragmentPart); }
    std::string mediaType() const { return part(mediaTypePart); }
    std::string data() const { return part(dataPart); }

    bool operator==(const Url& other) const { return text == other.text; }
    bool operator!=(const Url& other) const { return text != other.text; }

private:
    void parse();
    std::string part(Part p) const { return text.substr(p.start, p.count); }
    Part makePart(size_t start, size_t end) const;

    std::string text;
    Part schemePart;
    Part locationPart;
    Part pathPart;
    Part parametersPart;
    Part queryPart;
    Part fragmentPart;
    Part mediaTypePart;
    Part dataPart;
    uint32_t flagBits = 0;
};

} // namespace MapEngine
