#include "render/gl/framebuffer.h"
#include "render/gl/texture.h"
#include "support/gl/refusal_stand_in.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using TextureRefusal = GlTest;

TextureDesc Desc(int32_t width, int32_t height, const void* data = nullptr)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = ETextureFormat::RGBA8;
    desc.data = data;
    return desc;
}

// glIsTexture is true for a name only once it has been bound, so a name that was merely generated
// does not count.
bool IsTexture(GLuint name) { return name != 0 && glIsTexture(name) == GL_TRUE; }
} // namespace

// Each call of a texture's making that the GL refuses fails the Create and leaves no texture
// behind, not even one on the name 0 every context has.
TEST_F(TextureRefusal, CreateFailsForEachRefusedCallAndLeavesNoTexture)
{
    GlRefusalStandIn gl;
    int n = 1;
    for (;; ++n)
    {
        gl.RefuseCall(n);
        Texture texture;
        const bool made = texture.Create(renderState, Desc(8, 4));
        // With six calls in a Create, n = 7 is never reached: nothing was refused, the texture is
        // real and the loop ends.
        if (gl.calls < n)
        {
            EXPECT_TRUE(made);
            EXPECT_TRUE(IsTexture(texture.GetHandle()));
            texture.Destroy(renderState);
            break;
        }
        EXPECT_FALSE(made) << "call " << n << " (" << gl.refusedCall << ") refused unseen";
        EXPECT_EQ(texture.GetHandle(), 0u) << n;
        EXPECT_NE(log->Text().find("The GL could not"), std::string::npos) << n;
        // Emptied so that the next round has to find its own message and not this one's.
        log->entries.clear();
    }
    EXPECT_EQ(n - 1, 6) << "the name, the storage and four parameters";
}

// A resize or a target's re-making that the GL refuses leaves what was there: the size, the names
// and the texels.
TEST_F(TextureRefusal, ARefusedResizeKeepsTheSizeAndTheTexels)
{
    const std::vector<uint8_t> texels(8 * 4 * 4, 200);
    Texture texture;
    ASSERT_TRUE(texture.Create(renderState, Desc(8, 4, texels.data())));
    RenderTargetDesc targetDesc;
    targetDesc.eightBit = 1;
    targetDesc.width = 8;
    targetDesc.height = 4;
    RenderTarget target;
    ASSERT_TRUE(target.Create(renderState, targetDesc));
    target.Clear(renderState, 1.0f, 0.0f, 0.0f, 1.0f);
    const GLuint targetTexture = target.GetTexture().GetHandle();
    const GLuint framebuffer = target.framebuffer.handle;
    const std::vector<uint8_t> red = ReadTextureBytes(renderState, target.GetTexture());

    // Set up only after the Creates above, which have to succeed.
    GlRefusalStandIn gl;
    gl.RefuseCall(1);
    EXPECT_FALSE(texture.Resize(renderState, 16, 16));
    EXPECT_EQ(gl.refusedCall, "glTexImage2D");
    EXPECT_EQ(std::vector<int32_t>({texture.desc.width, texture.desc.height}), std::vector<int32_t>({8, 4}));
    EXPECT_EQ(ReadTextureBytes(renderState, texture), texels);

    int n = 1;
    for (;; ++n)
    {
        gl.RefuseCall(n);
        const bool resized = target.Resize(renderState, 16, 8);
        if (gl.calls < n)
        {
            EXPECT_TRUE(resized);
            break;
        }
        EXPECT_FALSE(resized) << "call " << n << " (" << gl.refusedCall << ") refused unseen";
        // Disarmed before the checks, since the read-back makes GL calls of its own.
        gl.RefuseCall(0);
        EXPECT_EQ(target.GetTexture().GetHandle(), targetTexture) << n;
        EXPECT_EQ(target.framebuffer.handle, framebuffer) << n;
        EXPECT_EQ(std::vector<int32_t>({target.desc.width, target.GetTexture().desc.width}),
                  std::vector<int32_t>({8, 8}))
            << n;
        EXPECT_EQ(target.Bind(renderState), GLenum(GL_FRAMEBUFFER_COMPLETE)) << n;
        EXPECT_EQ(ReadTextureBytes(renderState, target.GetTexture()), red) << n;
    }
    EXPECT_EQ(n - 1, 6 + 3) << "the texture's six calls, the framebuffer's name, attachment and completeness";
    // A target refused while it is made keeps none of what it made.
    for (int refused = 1; refused < n; ++refused)
    {
        // n is 10 here, so refused runs from 1 to 9, the calls counted in the resize above.
        gl.RefuseCall(refused);
        RenderTarget made;
        EXPECT_FALSE(made.Create(renderState, targetDesc)) << refused;
        EXPECT_EQ(std::vector<GLuint>({made.GetTexture().GetHandle(), made.framebuffer.handle}),
                  std::vector<GLuint>({0u, 0u}))
            << refused;
    }
    gl.RefuseCall(0);
    // The loop's last resize, the one nothing refused, took the target from 8 x 4 to 16 x 8.
    EXPECT_EQ(target.GetTexture().desc.width, 16);
    EXPECT_FALSE(IsTexture(targetTexture)) << "the old texture went once the new one was made";
    target.Destroy(renderState);
    texture.Destroy(renderState);
}
