#include "render/gl/scene_arrays.h"
#include "support/gl/render_scenes.h"
#include "support/gl/upload_stand_in.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class SceneArraysRefusal : public GlTest
{
protected:
    // Uploads the arrays as the frames do, a piece a call, until they are up or refused.
    ESceneUpload UploadAll()
    {
        ESceneUpload upload = ESceneUpload::Uploading;
        for (int piece = 0; piece < 1000 && upload == ESceneUpload::Uploading; ++piece)
            upload = arrays.Upload(renderState);
        return upload;
    }

    std::unique_ptr<Scene> city = CityScene(12);
    SceneArrays arrays;
};
} // namespace

// Each upload call of a scene's arrays that the GL refuses, in textures or in buffers filled on
// this thread, fails the upload there and then: nothing more goes to the GL after it (a texture the
// GL did not make would take the next rows on the name 0), and the arrays are not taken as up.
TEST_F(SceneArraysRefusal, EachRefusedUploadFailsTheArraysAtOnce)
{
    ASSERT_NE(city, nullptr);
    GlUploadStandIn gl;
    for (const bool inBuffers : {false, true})
    {
        int n = 1;
        for (;; ++n)
        {
            gl.uploads = 0;
            gl.failAt = n;
            arrays.Begin(*city, inBuffers);
            ESceneUpload upload = UploadAll();
            if (inBuffers && upload == ESceneUpload::Uploaded)
            {
                arrays.FillBuffers(renderState);
                upload = arrays.Failed() ? ESceneUpload::Failed : ESceneUpload::Uploaded;
            }
            const int calls = gl.uploads.load();
            gl.failAt = 0;
            // Failed for good: a later call sends nothing more.
            if (upload == ESceneUpload::Failed)
            {
                EXPECT_EQ(arrays.Upload(renderState), ESceneUpload::Failed) << n;
                EXPECT_EQ(gl.uploads.load(), calls) << "a failed upload went on at " << n;
            }
            arrays.Destroy(renderState);
            if (calls < n)
            {
                EXPECT_EQ(upload, ESceneUpload::Uploaded) << inBuffers;
                break;
            }
            EXPECT_EQ(upload, ESceneUpload::Failed) << "upload " << n << " refused unseen, in buffers " << inBuffers;
            EXPECT_FALSE(arrays.Uploaded()) << n;
            if (!inBuffers)
            {
                EXPECT_EQ(calls, n) << "the upload went on after the refused call";
            }
            const std::string text = log->Text();
            EXPECT_NE(text.find("GL_OUT_OF_MEMORY"), std::string::npos) << text;
            EXPECT_EQ(text.find("GL_INVALID"), std::string::npos) << "upload " << n << ": " << text;
            log->entries.clear();
        }
        // Textures: four made and filled; buffers: the materials' texture, three buffers, three views.
        EXPECT_EQ(n - 1, inBuffers ? 2 + 3 + 3 : 4 * 2) << inBuffers;
    }
}
