/*
 * Collects named text blocks and pastes them into shader sources at marker lines. addBlock and
 * addExtension fill the block map, and buildSource reads it without changing it, so blocks must be
 * added before the build that should contain them. buildSource works on the text passed to it, not
 * on the stored sources; the caller chooses which one to pass and gives the matching isFragment.
 */
#include "map/engine/shader_source_builder.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace MapEngine
{

namespace
{
const char kPragma[] = "#pragma ";
const size_t kPragmaLength = sizeof(kPragma) - 1;
const size_t kMaxBlockName = 127;

// Reads " mapengine:%127s" from the rest of an insertion line: blanks, the word, blanks, a name.
bool readBlockName(const std::string& source, size_t from, size_t end, std::string& name)
{
    auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t at = from;
    while (at < end && isBlank(source[at]))
        ++at;
    static const std::string word = "mapengine:";
    if (end - at < word.size() || source.compare(at, word.size(), word) != 0)
        return false;
    at += word.size();
    while (at < end && isBlank(source[at]))
        ++at;
    size_t start = at;
    // A longer name is cut at 127 characters, not rejected. Anything after the name on the line is
    // ignored.
    while (at < end && !isBlank(source[at]) && at - start < kMaxBlockName)
        ++at;
    if (at == start)
        return false;
    name = source.substr(start, at - start);
    return true;
}

void appendLine(std::string& result, const std::string& text)
{
    result += text;
    if (result.empty() || result.back() != '\n')
        result += '\n';
}
} // namespace

void ShaderSourceBuilder::setSources(std::string fragment, std::string vertex)
{
    fragmentSource = std::move(fragment);
    vertexSource = std::move(vertex);
}

void ShaderSourceBuilder::addBlock(const std::string& name, const std::string& text, bool allowDuplicate)
{
    if (!allowDuplicate)
    {
        const std::vector<std::string>& list = blocks[name];
        if (std::find(list.begin(), list.end(), text) != list.end())
            return;
    }
    std::string copy = text;
    // The replacement is as long as the match, so nothing shifts and the search can go on two
    // characters later.
    for (size_t at = copy.find("\\\n"); at != std::string::npos; at = copy.find("\\\n", at + 2))
        copy.replace(at, 2, "  ");
    blocks[name].push_back(std::move(copy));
}

void ShaderSourceBuilder::addExtension(const std::string& extension)
{
    // Where GL_ES is not defined the extension is enabled unconditionally; otherwise only if its
    // GL_ macro exists. The result reaches a shader only if its source has a marker line named
    // extensions.
    std::string text = "#if defined(GL_ES) == 0 || defined(GL_" + extension + ")\n";
    text += "    #extension GL_" + extension + " : enable\n";
    text += "    #define MAPENGINE_EXTENSION_" + extension + "\n";
    text += "#endif\n";
    addBlock("extensions", text, true);
}

std::string ShaderSourceBuilder::buildSource(const std::string& source, bool isFragment) const
{
    // GLSL wants #version ahead of everything but comments and blanks, so the header comes first
    // and a source must not bring its own.
    std::string header = "#version 330\n"
                         "precision highp float;\n"
                         "#define MAPENGINE_EPSILON 0.00001\n"
                         "#define MAPENGINE_WORLD_POSITION_WRAP 100000.\n"
                         "#define MAPENGINE_IS_ES\n";
    if (isFragment)
        header += "#define MAPENGINE_FRAGMENT_SHADER\n";
    else
        header += "#define MAPENGINE_DEPTH_DELTA 0.00003052\n#define MAPENGINE_VERTEX_SHADER\n";

    // Only an estimate to avoid reallocation: it counts all blocks, even those this source never
    // names.
    size_t reserve = header.size() + source.size();
    for (const auto& entry : blocks)
    {
        reserve += entry.first.size() + 1;
        for (const std::string& text : entry.second)
            reserve += text.size() + 1;
    }
    std::string result;
    result.reserve(reserve);
    result += header;

    std::set<std::string> expanded;
    size_t cursor = 0;
    for (size_t found = source.find(kPragma, cursor); found != std::string::npos; found = source.find(kPragma, cursor))
    {
        size_t lineEnd = source.find('\n', found);
        if (lineEnd == std::string::npos)
            lineEnd = source.size();
        result.append(source, cursor, lineEnd - cursor);
        if (result.back() != '\n')
            result += '\n';
        cursor = lineEnd;

        std::string name;
        if (!readBlockName(source, found + kPragmaLength, lineEnd, name))
            continue;
        auto list = blocks.find(name);
        // The marker is ignored if no block has that name or if it was already expanded, so a
        // repeated marker does not define things twice.
        if (list == blocks.end() || !expanded.insert(name).second)
            continue;
        // Blocks appear in the order they were added, so a later one may use what an earlier one
        // defines.
        for (const std::string& text : list->second)
        {
            if (!text.empty())
                appendLine(result, text);
        }
    }
    result.append(source, cursor, std::string::npos);
    return result;
}

} // namespace MapEngine
