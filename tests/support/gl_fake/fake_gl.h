#pragma once

#include "render/gl/gl.h"
#include "render/gl/render_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// One recorded GL call: its name and its arguments as numbers (a pointer argument records
// whether it was null, except the offset of glVertexAttribPointer, recorded as the offset).
struct GlCall
{
    std::string name;
    std::vector<double> args;

    bool operator==(const GlCall& other) const { return name == other.name && args == other.args; }
};

inline void PrintTo(const GlCall& call, std::ostream* out)
{
    *out << call.name << "(";
    for (size_t i = 0; i < call.args.size(); ++i)
        *out << (i ? ", " : "") << call.args[i];
    *out << ")";
}

// While it lives, the loader's entry points used by the renderer and the map engine are recording fakes that need no
// context; the previous pointers come back on destruction. One at a time.
class FakeGl
{
public:
    FakeGl();
    ~FakeGl();
    FakeGl(const FakeGl&) = delete;
    FakeGl& operator=(const FakeGl&) = delete;

    // Every call but glGetError, in order.
    std::vector<GlCall> calls;
    // Answers of glGetError, front first; GL_NO_ERROR once empty, unless stuckError is set.
    std::deque<GLenum> pendingErrors;
    GLenum stuckError = GL_NO_ERROR;
    int getErrorCalls = 0;
    // Answers of glGetUniformLocation by name; -1 for other names.
    std::map<std::string, GLint> uniformLocations;
    // Answers of glGetAttribLocation by name; -1 for other names.
    std::map<std::string, GLint> attribLocations;
    // A shader whose source contains this text (when not empty) fails to compile.
    std::string failingShaderText;

    // The calls of that name only.
    std::vector<GlCall> Named(const std::string& name) const;
    size_t Count(const std::string& name) const { return Named(name).size(); }
    void ClearCalls() { calls.clear(); }

    // Generated names; unlike Mesa, the fake hands out the last deleted name of a kind first.
    GLuint GenName(int kind);
    void DeleteName(int kind, GLuint name);

private:
    template <typename F>
    void Swap(F& slot, F fake)
    {
        F* where = &slot;
        F old = slot;
        restore.push_back([where, old] { *where = old; });
        slot = fake;
    }
    void InstallAll();

    std::vector<std::function<void()>> restore;
    std::map<int, std::vector<GLuint>> freeNames;
    std::map<int, GLuint> nextNames;
};

// A RenderState over the fake, reset with caching on as the shell leaves it, calls cleared.
class FakeGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        state.Reset();
        state.SetCaching(true);
        gl.ClearCalls();
    }

    FakeGl gl;
    RenderState state;
};
