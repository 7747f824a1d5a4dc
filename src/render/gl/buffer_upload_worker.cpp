/*
 * Carries one job at a time from caller memory to filled GL buffers, with a single mutex guarding
 * the state both threads share. Submit queues the blocks, Run takes a copy and lets Fill work
 * without the lock, then publishes the names with a fence, and Poll hands them over once the fence
 * has passed. Cancel raises jobId, so a job still in work finds itself stale the next time it
 * takes the lock. The one condition variable carries the answer to Start, new jobs, the stop and
 * the end of a read.
 */
#include "render/gl/buffer_upload_worker.h"

#include "core/log.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace
{
// Leaves the list empty, so a second call on it does nothing: Run may pass a list that a failed
// Fill has already deleted.
void DeleteBuffers(std::vector<GLuint>& names)
{
    if (!names.empty())
        GL_CHECK(glDeleteBuffers(static_cast<GLsizei>(names.size()), names.data()));
    names.clear();
}
} // namespace

BufferUploadWorker::~BufferUploadWorker()
{
    // Stop should have run with the contexts alive; without them only the thread can go.
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // With either of these changed, Fill gives up before its next piece, and Run deletes what
        // was made on its own context.
        ++jobId;
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

bool BufferUploadWorker::Start(std::function<bool()> makeContextCurrent, std::function<void()> releaseContext)
{
    // A second Start keeps the running thread and ignores the new callbacks.
    if (Running())
        return true;
    makeCurrent = std::move(makeContextCurrent);
    release = std::move(releaseContext);
    // Reset before the thread exists, so no lock is needed; a 1 left from an earlier run would end
    // the wait below too early.
    started = 0;
    stopping = false;
    try
    {
        thread = std::thread([this] {
            const bool current = makeCurrent && makeCurrent();
            {
                std::lock_guard<std::mutex> lock(mutex);
                // An empty makeCurrent counts as having no context.
                started = current ? 1 : -1;
            }
            wake.notify_all();
            if (current)
                Run();
        });
    }
    catch (const std::system_error& error)
    {
        LOG_ERROR("The buffer upload thread could not start: %s\n", error.what());
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return started != 0; });
    if (started > 0)
        return true;
    lock.unlock();
    // Joining makes Running false again, so Start may be retried; release is not called, as Run
    // never began.
    thread.join();
    LOG_WARNING("The buffer upload thread has no GL context of its own\n");
    return false;
}

void BufferUploadWorker::Submit(std::vector<Block> newBlocks)
{
    // Raises jobId and waits out a piece being read, so the old blocks are free before the new
    // ones replace them.
    Cancel();
    {
        std::lock_guard<std::mutex> lock(mutex);
        blocks = std::move(newBlocks);
        state = EJob::Queued;
    }
    wake.notify_all();
}

EBufferUpload BufferUploadWorker::Poll(std::vector<GLuint>& out)
{
    std::lock_guard<std::mutex> lock(mutex);
    switch (state)
    {
    case EJob::None:
        return EBufferUpload::None;
    case EJob::Queued:
    case EJob::Filling:
        return EBufferUpload::Running;
    case EJob::Failed:
        // A failure is reported once; the next Poll gives None.
        state = EJob::None;
        blocks.clear();
        return EBufferUpload::Failed;
    case EJob::Fenced:
        break;
    }
    // No flush flag is needed, since Run has already flushed the context that made the fence.
    const GLenum wait = glClientWaitSync(fence, 0, 0);
    if (wait == GL_TIMEOUT_EXPIRED)
        return EBufferUpload::Running;
    if (wait == GL_WAIT_FAILED)
    {
        LOG_ERROR("The fence of a buffer upload failed\n");
        DropResultLocked();
        return EBufferUpload::Failed;
    }
    GL_CHECK(glDeleteSync(fence));
    fence = nullptr;
    // Replaces the names in out without deleting them, so the caller must have dealt with those
    // first.
    out = std::move(buffers);
    // A moved-from vector has no promised content; emptied, it cannot let a later Cancel delete
    // names the caller now owns.
    buffers.clear();
    blocks.clear();
    state = EJob::None;
    return EBufferUpload::Done;
}

void BufferUploadWorker::Cancel()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Comes before the wait: Fill compares jobId under this lock before each piece, so no further
    // piece of this job can begin.
    ++jobId;
    DropResultLocked();
    // The blocks' owner may free them once this returns.
    wake.wait(lock, [this] { return !reading; });
}

void BufferUploadWorker::Stop()
{
    if (!Running())
        return;
    // Deletes a fenced result on the caller's context before the thread ends.
    Cancel();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void BufferUploadWorker::DropResultLocked()
{
    DeleteBuffers(buffers);
    if (fence)
        GL_CHECK(glDeleteSync(fence));
    fence = nullptr;
    blocks.clear();
    // Set even while the thread is filling; Run recognises a dropped job by jobId, not by this
    // state.
    state = EJob::None;
}

void BufferUploadWorker::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return stopping || state == EJob::Queued; });
        if (stopping)
            break;
        const uint64_t job = jobId;
        // Copies the pointers and sizes, not the bytes, because Cancel may clear blocks while Fill
        // walks the list.
        const std::vector<Block> work = blocks;
        state = EJob::Filling;
        lock.unlock();
        std::vector<GLuint> made;
        const bool filled = Fill(job, work, made);
        GLsync madeFence = nullptr;
        if (filled)
        {
            // One fence after the last copy covers all the job's buffers.
            madeFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            // Without a flush the fence might never reach the GL, and the main thread only polls.
            glFlush();
        }
        lock.lock();
        // The state is left alone here: Submit may already have queued a newer job, which the next
        // turn of the loop picks up.
        if (jobId != job || stopping)
        {
            lock.unlock();
            DeleteBuffers(made);
            if (madeFence)
                glDeleteSync(madeFence);
            lock.lock();
            continue;
        }
        if (!filled || !madeFence)
        {
            // Has names to delete only when the fence could not be made; a failed Fill has emptied
            // the list.
            DeleteBuffers(made);
            state = EJob::Failed;
            continue;
        }
        buffers = std::move(made);
        fence = madeFence;
        state = EJob::Fenced;
    }
    lock.unlock();
    if (release)
        release();
}

bool BufferUploadWorker::Fill(uint64_t job, const std::vector<Block>& work, std::vector<GLuint>& made)
{
    bool ok = true;
    for (const Block& block : work)
    {
        GLuint name = 0;
        glGenBuffers(1, &name);
        // Listed before the check, so the failure path deletes it too.
        made.push_back(name);
        glBindBuffer(GL_COPY_WRITE_BUFFER, name);
        // Errors queued before are not this buffer's.
        DiscardGlErrors();
        // Made empty first: the long part reads none of the block, so a Cancel need not wait for it.
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(block.bytes), nullptr, GL_STATIC_DRAW);
        const GLenum error = glGetError();
        if (name == 0 || error != GL_NO_ERROR)
        {
            LOG_ERROR("A GL buffer of %zu bytes could not be made (%s)\n", block.bytes, GlErrorName(error));
            ok = false;
            break;
        }
        // A block of 20 MiB goes in pieces at 0, 8 and 16 MiB, the last of 4 MiB. A block without
        // data or bytes still gets its buffer, which keeps the names in step with the blocks.
        for (size_t offset = 0; ok && offset < block.bytes && block.data; offset += kPieceBytes)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (jobId != job || stopping)
                {
                    ok = false;
                    break;
                }
                // Set under the same lock as the jobId check, so Cancel either stops this piece or
                // waits for it.
                reading = true;
            }
            const size_t bytes = std::min(kPieceBytes, block.bytes - offset);
            glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes),
                            static_cast<const char*>(block.data) + offset);
            {
                std::lock_guard<std::mutex> lock(mutex);
                // glBufferSubData has taken the bytes by the time it returns, so the owner may
                // free them from here on.
                reading = false;
            }
            wake.notify_all();
            // A driver that runs out of memory may do so in the copy rather than in the making.
            const GLenum copyError = glGetError();
            if (copyError != GL_NO_ERROR)
            {
                LOG_ERROR("A GL buffer of %zu bytes could not be filled (%s)\n", block.bytes, GlErrorName(copyError));
                ok = false;
            }
        }
        if (!ok)
            break;
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (!ok)
        DeleteBuffers(made);
    return ok;
}
