/*
 * Splits a URL text into offset and length pairs when it is constructed. The fragment is found
 * first because its '#' bounds every later search, then the scheme, which decides between the data
 * URL parts and the location, path, parameters and query. Searches that find nothing return their
 * bound, so an absent part comes out empty instead of needing a case of its own.
 */
#include "map/engine/url.h"

#include <algorithm>
#include <cctype>

namespace MapEngine
{

namespace
{
bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

size_t findCapped(const std::string& text, const char* what, size_t from, size_t cap)
{
    size_t at = text.find(what, from);
    return at == std::string::npos ? cap : std::min(at, cap);
}
} // namespace

Url::Url(const std::string& text_) : text(text_) { parse(); }

Url::Part Url::makePart(size_t start, size_t end) const
{
    // Offsets beyond 16 bits cannot be stored; such parts are cut, never wrapped.
    constexpr size_t kMax = 0xFFFF;
    // A part from 65530 to 65600 keeps 5 bytes; one that starts at 70000 becomes empty at 65535.
    // An end before the start also gives an empty part.
    start = std::min(start, kMax);
    end = std::min(std::max(end, start), kMax);
    return Part{static_cast<uint16_t>(start), static_cast<uint16_t>(end - start)};
}

void Url::parse()
{
    const size_t length = text.size();
    const size_t hash = text.find('#');
    const size_t e = hash == std::string::npos ? length : hash;
    fragmentPart = makePart(std::min(length, e + 1), length);

    size_t i = 0;
    while (i < e && isSchemeChar(text[i]))
        ++i;
    // Without a ':' right after the scheme characters, rest stays 0 and the text is read as a path
    // from its first byte.
    size_t rest = 0;
    if (i < e && text[i] == ':')
    {
        schemePart = makePart(0, i);
        flagBits |= HasScheme;
        rest = i + 1;
    }
    const std::string schemeText = text.substr(0, (flagBits & HasScheme) ? i : 0);

    if (schemeText != "data")
    {
        if (schemeText == "http" || schemeText == "https")
            flagBits |= HasHttpScheme;
        else if (schemeText == "file")
            flagBits |= HasFileScheme;

        if (rest + 1 < e && text[rest] == '/' && text[rest + 1] == '/')
        {
            size_t start = rest + 2;
            size_t slash = findCapped(text, "/", start, e);
            locationPart = makePart(start, slash);
            rest = slash;
        }
        size_t q = findCapped(text, "?", rest, e);
        queryPart = makePart(std::min(e, q + 1), e);
        size_t p = findCapped(text, ";", rest, q);
        pathPart = makePart(rest, p);
        parametersPart = makePart(std::min(q, p + 1), q);
    }
    else
    {
        flagBits |= IsDataUrl;
        // The marker counts only before the first comma; later it is payload.
        // "data:image/png;base64,AAAA" has b at 14 and c at 21, so the media type is "image/png"
        // and the data starts at 22.
        size_t b = findCapped(text, ";base64", rest, e);
        size_t c = findCapped(text, ",", rest, e);
        if (b < c)
            flagBits |= IsBase64Data;
        mediaTypePart = makePart(rest, std::min(b, c));
        dataPart = makePart(std::min(e, c + 1), e);
    }
}

} // namespace MapEngine
