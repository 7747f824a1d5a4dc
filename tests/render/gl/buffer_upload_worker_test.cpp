#include "render/gl/buffer_upload_worker.h"

#include "support/gate.h"
#include "support/gl/upload_stand_in.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Whether the thread (a kernel thread id of this process) is asleep: blocked in a wait, not
// running or waiting for a processor.
bool Asleep(long thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// The worker on a second context of the test's share group.
class BufferUploadWorkerTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(uploadContext.CreateShared(context)) << uploadContext.GetError();
        ASSERT_TRUE(
            worker.Start([this] { return uploadContext.MakeCurrent(); }, [this] { uploadContext.ReleaseCurrent(); }));
    }

    void TearDown() override
    {
        worker.Stop();
        uploadContext.Destroy();
        ExpectNoGlErrors();
        GlTest::TearDown();
    }

    // Polls as the frames do until the job is no longer running.
    EBufferUpload Finish(std::vector<GLuint>& buffers)
    {
        EBufferUpload state = EBufferUpload::Running;
        EXPECT_TRUE(PollUntil([&] {
            state = worker.Poll(buffers);
            return state != EBufferUpload::Running;
        }));
        return state;
    }

    static std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed)
    {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
        return data;
    }

    static std::vector<uint8_t> Read(GLuint buffer, size_t bytes)
    {
        std::vector<uint8_t> data(bytes);
        glBindBuffer(GL_COPY_READ_BUFFER, buffer);
        if (bytes > 0)
            glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data.data());
        GLint64 size = -1;
        glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        EXPECT_EQ(size, static_cast<GLint64>(bytes));
        return data;
    }

    HeadlessGlContext uploadContext;
    BufferUploadWorker worker;
};

TEST_F(BufferUploadWorkerTest, HandsOverBuffersThatHoldTheBlocksOnTheMainContext)
{
    EXPECT_EQ(worker.Poll(*std::make_unique<std::vector<GLuint>>()), EBufferUpload::None);
    // Empty, within one piece, and one byte past two pieces (the last piece short).
    const size_t sizes[] = {0, 1000, 2 * BufferUploadWorker::kPieceBytes + 1};
    std::vector<std::vector<uint8_t>> data;
    std::vector<BufferUploadWorker::Block> blocks;
    for (size_t size : sizes)
    {
        data.push_back(Pattern(size, static_cast<uint32_t>(data.size())));
        blocks.push_back({size ? data.back().data() : nullptr, size});
    }
    worker.Submit(blocks);
    std::vector<GLuint> buffers;
    ASSERT_EQ(Finish(buffers), EBufferUpload::Done);
    ASSERT_EQ(buffers.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i)
    {
        EXPECT_NE(buffers[i], 0u);
        EXPECT_TRUE(Read(buffers[i], data[i].size()) == data[i]) << "block " << i;
    }
    std::vector<GLuint> none;
    EXPECT_EQ(worker.Poll(none), EBufferUpload::None) << "a job is handed over once";

    // The buffers are the caller's: the next job, which drops whatever the worker holds, leaves them.
    const std::vector<uint8_t> next = Pattern(1000, 9);
    worker.Submit({{next.data(), next.size()}});
    std::vector<GLuint> nextBuffers;
    ASSERT_EQ(Finish(nextBuffers), EBufferUpload::Done);
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_TRUE(Read(buffers[i], data[i].size()) == data[i]) << "block " << i << " after the next job";
    glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    glDeleteBuffers(1, nextBuffers.data());
}

TEST_F(BufferUploadWorkerTest, CancelledOrReplacedJobReadsNoMoreOfItsMemoryAndTheNextOneArrives)
{
    const size_t bytes = 8 * BufferUploadWorker::kPieceBytes;
    // Freed as soon as the call that drops its job returns: the address sanitizer sees a late read.
    auto first = std::make_unique<std::vector<uint8_t>>(Pattern(bytes, 1));
    worker.Submit({{first->data(), bytes}});
    worker.Cancel();
    first.reset();
    std::vector<GLuint> buffers;
    EXPECT_EQ(worker.Poll(buffers), EBufferUpload::None);

    auto second = std::make_unique<std::vector<uint8_t>>(Pattern(bytes, 2));
    worker.Submit({{second->data(), bytes}});
    const std::vector<uint8_t> third = Pattern(4096, 3);
    worker.Submit({{third.data(), third.size()}});
    second.reset();
    ASSERT_EQ(Finish(buffers), EBufferUpload::Done);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_TRUE(Read(buffers[0], third.size()) == third) << "the latest job's buffer, not a replaced one's";
    glDeleteBuffers(1, buffers.data());
}

TEST_F(BufferUploadWorkerTest, BufferTheGlCannotMakeFailsTheJobAndTheWorkerGoesOn)
{
    // More than any address space holds: refused by the GL, never read.
    const uint8_t byte = 7;
    worker.Submit({{&byte, size_t{1} << 62}});
    std::vector<GLuint> buffers;
    EXPECT_EQ(Finish(buffers), EBufferUpload::Failed);
    EXPECT_TRUE(buffers.empty());
    bool logged = false;
    for (const LogCapture::Entry& entry : log->entries)
        logged = logged || entry.text.find("could not be made") != std::string::npos;
    EXPECT_TRUE(logged);

    worker.Submit({{&byte, 1}});
    ASSERT_EQ(Finish(buffers), EBufferUpload::Done);
    EXPECT_EQ(Read(buffers[0], 1), std::vector<uint8_t>{7});
    glDeleteBuffers(1, buffers.data());
}

TEST_F(BufferUploadWorkerTest, CancelWaitsForTheCopyInProgressAndTheJobCopiesNoFurther)
{
    const size_t bytes = 6 * BufferUploadWorker::kPieceBytes;
    // Freed as soon as Cancel returns: the address sanitizer sees any read of it after.
    auto block = std::make_unique<std::vector<uint8_t>>(Pattern(bytes, 4));
    const uint8_t* first = block->data();
    const long mainThread = syscall(SYS_gettid);
    GlUploadStandIn gl;
    Gate copying;
    std::atomic<bool> cancelling{false};
    std::atomic<bool> freed{false};
    std::atomic<int> copies{0};
    std::atomic<int> lateCopies{0};
    gl.beforeCopy = [&](const void* data, size_t) {
        const auto* from = static_cast<const uint8_t*>(data);
        if (from < first || from >= first + bytes)
            return;
        if (++copies == 2)
        {
            // The second piece is held until the main thread is in Cancel: asleep there, waiting
            // for this copy, or past it with the block freed had it not waited.
            copying.Open();
            EXPECT_TRUE(PollUntil([&] { return freed.load() || (cancelling.load() && Asleep(mainThread)); }));
        }
        else if (copies > 2 && cancelling.load())
        {
            ++lateCopies;
        }
    };
    worker.Submit({{first, bytes}});
    ASSERT_TRUE(copying.Wait());
    cancelling = true;
    worker.Cancel();
    block.reset();
    freed = true;

    // A job after it goes through the worker, so every piece the cancelled one might still copy
    // has been met by now.
    const std::vector<uint8_t> next = Pattern(1000, 5);
    worker.Submit({{next.data(), next.size()}});
    std::vector<GLuint> buffers;
    ASSERT_EQ(Finish(buffers), EBufferUpload::Done);
    EXPECT_TRUE(Read(buffers[0], next.size()) == next);
    glDeleteBuffers(1, buffers.data());
    EXPECT_EQ(copies.load(), 2);
    EXPECT_EQ(lateCopies.load(), 0) << "the cancelled job went on copying";
}

// Whichever upload call the GL refuses, the job fails with nothing handed over or left behind, and
// the next job arrives whole.
TEST_F(BufferUploadWorkerTest, AnyUploadTheGlRefusesFailsTheJobAndTheNextArrives)
{
    // A block of two pieces and a short one, an empty block and one within a piece.
    const std::vector<uint8_t> data[] = {Pattern(2 * BufferUploadWorker::kPieceBytes + 5, 1), {}, Pattern(1000, 2)};
    std::vector<BufferUploadWorker::Block> blocks;
    for (const std::vector<uint8_t>& block : data)
        blocks.push_back({block.empty() ? nullptr : block.data(), block.size()});
    GlUploadStandIn gl;
    worker.Submit(blocks);
    std::vector<GLuint> buffers;
    ASSERT_EQ(Finish(buffers), EBufferUpload::Done);
    glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    const int calls = gl.uploads.load();
    ASSERT_EQ(calls, 3 + 4) << "three buffers made, four pieces copied";
    for (int n = 1; n <= calls; ++n)
    {
        gl.uploads = 0;
        gl.failAt = n;
        log->entries.clear();
        worker.Submit(blocks);
        buffers.clear();
        EXPECT_EQ(Finish(buffers), EBufferUpload::Failed) << "upload " << n;
        EXPECT_TRUE(buffers.empty()) << "upload " << n;
        ASSERT_EQ(log->entries.size(), 1u) << "upload " << n;
        EXPECT_NE(log->entries[0].text.find("(GL_OUT_OF_MEMORY)"), std::string::npos) << log->entries[0].text;
    }
    gl.failAt = 0;
    worker.Submit(blocks);
    ASSERT_EQ(Finish(buffers), EBufferUpload::Done);
    for (size_t i = 0; i < buffers.size(); ++i)
        EXPECT_TRUE(Read(buffers[i], data[i].size()) == data[i]) << "block " << i;
    glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
}

TEST(BufferUploadWorker, WithoutItsContextItDoesNotStart)
{
    BufferUploadWorker worker;
    bool released = false;
    EXPECT_FALSE(worker.Start([] { return false; }, [&released] { released = true; }));
    EXPECT_FALSE(worker.Running());
    EXPECT_FALSE(released) << "a context never made current is not let go";
    worker.Stop();
}
} // namespace
