/*
 * Replaces the loader's GL function pointers with fakes that append each call except glGetError to
 * a list of names and numbers, and answer the calls that return something from values the test
 * sets. The constructor publishes the object through g_fake and then installs the fakes, which
 * reach the object only through that pointer. Object names come from a counter and a free list per
 * kind, and shader sources are kept for the compile check. No bindings are tracked, no arguments
 * validated and no errors raised by the fakes themselves. There is no locking, so calls must come
 * from one thread at a time.
 */
#include "support/gl_fake/fake_gl.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

namespace
{
// The FakeGl alive now, or null. Record checks it, but the fakes that hand out names or look up
// answers use it unchecked, so they may run only while one lives.
FakeGl* g_fake = nullptr;

// Keys of FakeGl's freeNames and nextNames, passed as int. Each kind counts on its own, so the
// first texture and the first buffer are both 1.
enum ENameKind
{
    TextureNames,
    BufferNames,
    VertexArrayNames,
    FramebufferNames,
    RenderbufferNames,
    ShaderNames,
    ProgramNames,
};

// Source text of each fake shader, by name.
std::map<GLuint, std::string> g_shaderSources;

// Arguments are widened to double, which holds a 32-bit integer exactly: a mask of 0xFFFFFFFF is
// recorded as 4294967295. A float keeps its float value, so 0.1f is recorded as double(0.1f),
// which does not equal 0.1; expected values need the same widening.
void Record(const char* name, std::initializer_list<double> args)
{
    if (g_fake)
        g_fake->calls.push_back({name, std::vector<double>(args)});
}

void GenNames(ENameKind kind, GLsizei count, GLuint* names)
{
    for (GLsizei i = 0; i < count; ++i)
        names[i] = g_fake->GenName(kind);
}

// Frees in array order, while GenName takes from the back: after deleting {1, 2}, generating two
// names of that kind gives 2, then 1.
void DeleteNames(ENameKind kind, GLsizei count, const GLuint* names)
{
    for (GLsizei i = 0; i < count; ++i)
        g_fake->DeleteName(kind, names[i]);
}

double Pointer(const void* pointer) { return pointer ? 1.0 : 0.0; }
} // namespace

FakeGl::FakeGl()
{
    // Set before InstallAll, since a fake can be reached through its slot as soon as it is swapped
    // in.
    g_fake = this;
    InstallAll();
}

FakeGl::~FakeGl()
{
    // Newest swap first. glad_glUniform4f is swapped twice, so its second entry restores the first
    // fake and its first entry restores the loader's pointer; in the other order the slot would be
    // left on a fake.
    for (auto it = restore.rbegin(); it != restore.rend(); ++it)
        (*it)();
    g_fake = nullptr;
    // The map outlives the object, and the next FakeGl numbers its shaders from 1 again.
    g_shaderSources.clear();
}

// Returns copies in call order, so the result stays valid after ClearCalls. A name that was not
// called gives an empty list.
std::vector<GlCall> FakeGl::Named(const std::string& name) const
{
    std::vector<GlCall> found;
    for (const GlCall& call : calls)
    {
        if (call.name == name)
            found.push_back(call);
    }
    return found;
}

// Takes the most recently freed name of the kind, else the next number. With 1 to 3 given out and
// 2 deleted, the next two calls return 2 and then 4.
GLuint FakeGl::GenName(int kind)
{
    std::vector<GLuint>& free = freeNames[kind];
    if (!free.empty())
    {
        GLuint name = free.back();
        free.pop_back();
        return name;
    }
    // A kind not seen before starts at 0 in the map and is incremented before use, so the first
    // name is 1 and 0 keeps its GL meaning of no object.
    GLuint& next = nextNames[kind];
    return ++next;
}

void FakeGl::DeleteName(int kind, GLuint name)
{
    // GL ignores 0 in its delete calls; on the free list it would be handed out by GenName. Other
    // names are taken as given, so one deleted twice is also handed out twice.
    if (name != 0)
        freeNames[kind].push_back(name);
}

// The unary plus turns each lambda into a plain function pointer, so that Swap deduces the same
// type F from the slot and the fake. Such a lambda cannot capture, hence g_fake instead of this. A
// GL function that tested code starts to call needs its own Swap here, as its slot otherwise keeps
// the loader's pointer.
void FakeGl::InstallAll()
{
    Swap(
        glad_glGetError, +[]() -> GLenum {
            // Counted, not recorded, so error checks leave no trace in calls.
            ++g_fake->getErrorCalls;
            if (!g_fake->pendingErrors.empty())
            {
                GLenum error = g_fake->pendingErrors.front();
                g_fake->pendingErrors.pop_front();
                return error;
            }
            // This answer is not used up: when it is not GL_NO_ERROR, a loop that reads until
            // GL_NO_ERROR ends only by a limit of its own.
            return g_fake->stuckError;
        });

    // State.
    Swap(
        glad_glEnable, +[](GLenum cap) { Record("glEnable", {double(cap)}); });
    Swap(
        glad_glDisable, +[](GLenum cap) { Record("glDisable", {double(cap)}); });
    Swap(
        glad_glDepthMask, +[](GLboolean flag) { Record("glDepthMask", {double(flag)}); });
    Swap(
        glad_glDepthFunc, +[](GLenum func) { Record("glDepthFunc", {double(func)}); });
    Swap(
        glad_glBlendEquation, +[](GLenum mode) { Record("glBlendEquation", {double(mode)}); });
    Swap(
        glad_glBlendFunc, +[](GLenum s, GLenum d) {
            Record("glBlendFunc", {double(s), double(d)});
        });
    Swap(
        glad_glBindVertexArray, +[](GLuint array) { Record("glBindVertexArray", {double(array)}); });
    Swap(
        glad_glStencilMask, +[](GLuint mask) { Record("glStencilMask", {double(mask)}); });
    Swap(
        glad_glStencilFunc, +[](GLenum func, GLint ref, GLuint mask) {
            Record("glStencilFunc", {double(func), double(ref), double(mask)});
        });
    Swap(
        glad_glStencilOp, +[](GLenum a, GLenum b, GLenum c) {
            Record("glStencilOp", {double(a), double(b), double(c)});
        });
    Swap(
        glad_glScissor, +[](GLint x, GLint y, GLsizei w, GLsizei h) {
            Record("glScissor", {double(x), double(y), double(w), double(h)});
        });
    Swap(
        glad_glColorMask, +[](GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
            Record("glColorMask", {double(r), double(g), double(b), double(a)});
        });
    Swap(
        glad_glFrontFace, +[](GLenum mode) { Record("glFrontFace", {double(mode)}); });
    Swap(
        glad_glCullFace, +[](GLenum mode) { Record("glCullFace", {double(mode)}); });
    Swap(
        glad_glBindBuffer, +[](GLenum target, GLuint buffer) {
            Record("glBindBuffer", {double(target), double(buffer)});
        });
    Swap(
        glad_glUseProgram, +[](GLuint program) { Record("glUseProgram", {double(program)}); });
    Swap(
        glad_glClearColor, +[](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
            Record("glClearColor", {double(r), double(g), double(b), double(a)});
        });
    Swap(
        glad_glActiveTexture, +[](GLenum unit) { Record("glActiveTexture", {double(unit)}); });
    Swap(
        glad_glBindTexture, +[](GLenum target, GLuint texture) {
            Record("glBindTexture", {double(target), double(texture)});
        });
    Swap(
        glad_glViewport, +[](GLint x, GLint y, GLsizei w, GLsizei h) {
            Record("glViewport", {double(x), double(y), double(w), double(h)});
        });
    Swap(
        glad_glBindFramebuffer, +[](GLenum target, GLuint framebuffer) {
            Record("glBindFramebuffer", {double(target), double(framebuffer)});
        });
    Swap(
        glad_glClear, +[](GLbitfield mask) { Record("glClear", {double(mask)}); });

    // Textures, framebuffers, renderbuffers.
    Swap(
        glad_glGenTextures, +[](GLsizei n, GLuint* names) {
            GenNames(TextureNames, n, names);
            Record("glGenTextures", {double(n)});
        });
    Swap(
        glad_glDeleteTextures, +[](GLsizei n, const GLuint* names) {
            // Only the count and the first name are recorded: deleting {4, 7} gives (2, 4). names
            // is read only when n is positive, so an n of 0 records (0, 0).
            Record("glDeleteTextures", {double(n), double(n > 0 ? names[0] : 0)});
            DeleteNames(TextureNames, n, names);
        });
    Swap(
        glad_glTexImage2D, +[](GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLint border,
                               GLenum format, GLenum type, const void* data) {
            Record("glTexImage2D", {double(target), double(level), double(internalFormat), double(w), double(h),
                                    double(border), double(format), double(type), Pointer(data)});
        });
    Swap(
        glad_glTexSubImage2D, +[](GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                                  GLenum type, const void* data) {
            Record("glTexSubImage2D", {double(target), double(level), double(x), double(y), double(w), double(h),
                                       double(format), double(type), Pointer(data)});
        });
    Swap(
        glad_glTexParameteri, +[](GLenum target, GLenum name, GLint value) {
            Record("glTexParameteri", {double(target), double(name), double(value)});
        });
    Swap(
        glad_glGenFramebuffers, +[](GLsizei n, GLuint* names) {
            GenNames(FramebufferNames, n, names);
            Record("glGenFramebuffers", {double(n)});
        });
    Swap(
        glad_glDeleteFramebuffers, +[](GLsizei n, const GLuint* names) {
            Record("glDeleteFramebuffers", {double(n), double(n > 0 ? names[0] : 0)});
            DeleteNames(FramebufferNames, n, names);
        });
    Swap(
        glad_glFramebufferTexture2D,
        +[](GLenum target, GLenum attachment, GLenum texTarget, GLuint texture, GLint level) {
            Record("glFramebufferTexture2D",
                   {double(target), double(attachment), double(texTarget), double(texture), double(level)});
        });
    Swap(
        glad_glGenRenderbuffers, +[](GLsizei n, GLuint* names) {
            GenNames(RenderbufferNames, n, names);
            Record("glGenRenderbuffers", {double(n)});
        });
    Swap(
        glad_glDeleteRenderbuffers, +[](GLsizei n, const GLuint* names) {
            Record("glDeleteRenderbuffers", {double(n), double(n > 0 ? names[0] : 0)});
            DeleteNames(RenderbufferNames, n, names);
        });
    Swap(
        glad_glBindRenderbuffer, +[](GLenum target, GLuint renderbuffer) {
            Record("glBindRenderbuffer", {double(target), double(renderbuffer)});
        });
    Swap(
        glad_glRenderbufferStorage, +[](GLenum target, GLenum format, GLsizei w, GLsizei h) {
            Record("glRenderbufferStorage", {double(target), double(format), double(w), double(h)});
        });
    Swap(
        glad_glFramebufferRenderbuffer, +[](GLenum target, GLenum attachment, GLenum rbTarget, GLuint renderbuffer) {
            Record("glFramebufferRenderbuffer",
                   {double(target), double(attachment), double(rbTarget), double(renderbuffer)});
        });
    Swap(
        glad_glCheckFramebufferStatus, +[](GLenum target) -> GLenum {
            Record("glCheckFramebufferStatus", {double(target)});
            // The answer is the same for any attachments or none, so the caller takes its path for
            // a complete framebuffer.
            return GL_FRAMEBUFFER_COMPLETE;
        });

    Swap(
        glad_glClearDepth, +[](GLdouble depth) { Record("glClearDepth", {double(depth)}); });
    Swap(
        glad_glDepthRange, +[](GLdouble nearValue, GLdouble farValue) {
            Record("glDepthRange", {nearValue, farValue});
        });
    Swap(
        glad_glPixelStorei, +[](GLenum name, GLint value) {
            Record("glPixelStorei", {double(name), double(value)});
        });
    Swap(
        glad_glGenerateMipmap, +[](GLenum target) { Record("glGenerateMipmap", {double(target)}); });

    // Shaders: compiled unless the source holds failingShaderText; programs always link.
    Swap(
        glad_glCreateShader, +[](GLenum type) -> GLuint {
            GLuint name = g_fake->GenName(ShaderNames);
            Record("glCreateShader", {double(type)});
            return name;
        });
    Swap(
        glad_glShaderSource, +[](GLuint shader, GLsizei count, const GLchar* const* texts, const GLint* lengths) {
            Record("glShaderSource", {double(shader), double(count), Pointer(lengths)});
            // Only the first string is kept and lengths is not applied, so that string must end in
            // a null character, and text in later strings cannot trigger failingShaderText. A new
            // source for the same shader replaces the old one.
            g_shaderSources[shader] = count > 0 ? texts[0] : "";
        });
    Swap(
        glad_glCompileShader, +[](GLuint shader) { Record("glCompileShader", {double(shader)}); });
    Swap(
        glad_glGetShaderiv, +[](GLuint shader, GLenum name, GLint* value) {
            Record("glGetShaderiv", {double(shader), double(name)});
            const std::string& failing = g_fake->failingShaderText;
            // Worked out at this query, not at glCompileShader, so failingShaderText counts as it
            // stands now. An empty text is ruled out first because find would match it in every
            // source. A shader without a source gets an empty entry here and counts as compiled.
            bool failed = !failing.empty() && g_shaderSources[shader].find(failing) != std::string::npos;
            *value = failed ? GL_FALSE : GL_TRUE;
        });
    // Only records: the name does not go back to the free list and its source stays, so
    // glCreateShader does not give it out again.
    Swap(
        glad_glDeleteShader, +[](GLuint shader) { Record("glDeleteShader", {double(shader)}); });
    Swap(
        glad_glCreateProgram, +[]() -> GLuint {
            Record("glCreateProgram", {});
            return g_fake->GenName(ProgramNames);
        });
    Swap(
        glad_glAttachShader, +[](GLuint program, GLuint shader) {
            Record("glAttachShader", {double(program), double(shader)});
        });
    Swap(
        glad_glLinkProgram, +[](GLuint program) { Record("glLinkProgram", {double(program)}); });
    Swap(
        glad_glGetProgramiv, +[](GLuint program, GLenum name, GLint* value) {
            Record("glGetProgramiv", {double(program), double(name)});
            *value = GL_TRUE;
        });
    Swap(
        glad_glGetAttribLocation, +[](GLuint program, const GLchar* name) -> GLint {
            Record("glGetAttribLocation", {double(program)});
            auto found = g_fake->attribLocations.find(name);
            return found == g_fake->attribLocations.end() ? -1 : found->second;
        });
    Swap(
        glad_glUniform4f, +[](GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
            Record("glUniform4f", {double(location), double(x), double(y), double(z), double(w)});
        });
    Swap(
        glad_glUniformMatrix3fv, +[](GLint location, GLsizei count, GLboolean transpose, const GLfloat* values) {
            // The first element stands for the whole matrix in the record. It is read whatever
            // count is, so values must not be null.
            Record("glUniformMatrix3fv", {double(location), double(count), double(transpose), double(values[0])});
        });
    Swap(
        glad_glUniformMatrix4fv, +[](GLint location, GLsizei count, GLboolean transpose, const GLfloat* values) {
            Record("glUniformMatrix4fv", {double(location), double(count), double(transpose), double(values[0])});
        });
    Swap(
        glad_glUniform1fv, +[](GLint location, GLsizei count, const GLfloat* values) {
            Record("glUniform1fv", {double(location), double(count), Pointer(values)});
        });
    Swap(
        glad_glUniform2fv, +[](GLint location, GLsizei count, const GLfloat* values) {
            Record("glUniform2fv", {double(location), double(count), Pointer(values)});
        });
    Swap(
        glad_glUniform3fv, +[](GLint location, GLsizei count, const GLfloat* values) {
            Record("glUniform3fv", {double(location), double(count), Pointer(values)});
        });
    Swap(
        glad_glUniform1iv, +[](GLint location, GLsizei count, const GLint* values) {
            // The first value is read only when count is positive; for the values {3, 4} the
            // record is (location, 2, 3).
            Record("glUniform1iv", {double(location), double(count), double(count > 0 ? values[0] : 0)});
        });

    // Programs and uniforms.
    Swap(
        glad_glDeleteProgram, +[](GLuint program) { Record("glDeleteProgram", {double(program)}); });
    Swap(
        glad_glGetUniformLocation, +[](GLuint program, const GLchar* name) -> GLint {
            Record("glGetUniformLocation", {double(program)});
            // One table answers for every program, and the name asked for is not recorded. A
            // location of -1 is GL's own answer for a name that is not an active uniform; GL
            // ignores uniform calls on it, while the fakes record them like the rest.
            auto found = g_fake->uniformLocations.find(name);
            return found == g_fake->uniformLocations.end() ? -1 : found->second;
        });
    Swap(
        glad_glUniform1f, +[](GLint location, GLfloat v) {
            Record("glUniform1f", {double(location), double(v)});
        });
    Swap(
        glad_glUniform2f, +[](GLint location, GLfloat x, GLfloat y) {
            Record("glUniform2f", {double(location), double(x), double(y)});
        });
    Swap(
        glad_glUniform3f, +[](GLint location, GLfloat x, GLfloat y, GLfloat z) {
            Record("glUniform3f", {double(location), double(x), double(y), double(z)});
        });
    Swap(
        glad_glUniform4f, +[](GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
            Record("glUniform4f", {double(location), double(x), double(y), double(z), double(w)});
        });
    Swap(
        glad_glUniform1i, +[](GLint location, GLint v) {
            Record("glUniform1i", {double(location), double(v)});
        });

    // Vertex arrays, buffers and draws.
    Swap(
        glad_glGenVertexArrays, +[](GLsizei n, GLuint* names) {
            GenNames(VertexArrayNames, n, names);
            Record("glGenVertexArrays", {double(n)});
        });
    Swap(
        glad_glDeleteVertexArrays, +[](GLsizei n, const GLuint* names) {
            Record("glDeleteVertexArrays", {double(n), double(n > 0 ? names[0] : 0)});
            DeleteNames(VertexArrayNames, n, names);
        });
    Swap(
        glad_glGenBuffers, +[](GLsizei n, GLuint* names) {
            GenNames(BufferNames, n, names);
            Record("glGenBuffers", {double(n)});
        });
    Swap(
        glad_glDeleteBuffers, +[](GLsizei n, const GLuint* names) {
            Record("glDeleteBuffers", {double(n), double(n > 0 ? names[0] : 0)});
            DeleteNames(BufferNames, n, names);
        });
    Swap(
        glad_glBufferData, +[](GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
            // The size is recorded in bytes and the contents are not kept. The third number is 0
            // when data is null, as when a buffer is sized without being filled.
            Record("glBufferData", {double(target), double(size), Pointer(data), double(usage)});
        });
    Swap(
        glad_glEnableVertexAttribArray, +[](GLuint index) { Record("glEnableVertexAttribArray", {double(index)}); });
    Swap(
        glad_glVertexAttribPointer,
        +[](GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* offset) {
            // With a buffer bound the pointer is a byte offset, so it is recorded as a number: an
            // attribute that starts 12 bytes into the vertex gives 12.
            Record("glVertexAttribPointer", {double(index), double(size), double(type), double(normalized),
                                             double(stride), double(reinterpret_cast<uintptr_t>(offset))});
        });
    Swap(
        glad_glDrawArrays, +[](GLenum mode, GLint first, GLsizei count) {
            Record("glDrawArrays", {double(mode), double(first), double(count)});
        });
    Swap(
        glad_glDrawElements, +[](GLenum mode, GLsizei count, GLenum type, const void* offset) {
            // The offset is recorded as a number here too: skipping six 16-bit indices gives 12.
            // No index is read.
            Record("glDrawElements",
                   {double(mode), double(count), double(type), double(reinterpret_cast<uintptr_t>(offset))});
        });
}
