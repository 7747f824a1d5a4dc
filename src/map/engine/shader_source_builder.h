#pragma once

#include <map>
#include <string>
#include <vector>

namespace MapEngine
{

// Turns a style's vertex and fragment texts into complete GLSL: a fixed header, then the source
// with the blocks registered under a name inserted after the first "#pragma mapengine: name" line
// of that name. One per style, main thread.
class ShaderSourceBuilder
{
public:
    // Fragment text first.
    void setSources(std::string fragment, std::string vertex);
    // Backslash-newline continuations in the text become two blanks.
    void addBlock(const std::string& name, const std::string& text, bool allowDuplicate);
    void addExtension(const std::string& extension);
    std::string buildSource(const std::string& source, bool isFragment) const;

    const std::string& getVertexSource() const { return vertexSource; }
    const std::string& getFragmentSource() const { return fragmentSource; }
    const std::map<std::string, std::vector<std::string>>& getBlocks() const { return blocks; }

private:
    std::map<std::string, std::vector<std::string>> blocks;
    std::string vertexSource;
    std::string fragmentSource;
};

} // namespace MapEngine
