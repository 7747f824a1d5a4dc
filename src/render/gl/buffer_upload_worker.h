#pragma once

#include "render/gl/gl.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Makes and fills GL buffers from memory on a thread of its own, on a second GL context of the
// main context's share group, so that a scene of a gigabyte reaches the GL without a long frame:
// a driver's first touch of fresh memory costs milliseconds a megabyte inside the one call that
// makes a buffer, and a buffer, unlike a texture, is made without a lock the main context's draws
// wait for. Only buffers and sync objects cross between the contexts.
//
//     worker.Start(makeCurrent, release);             // once; false: fill the GL on the main thread
//     worker.Submit({{data, bytes}, ...});            // the memory stays until done or cancelled
//     each frame: if (worker.Poll(buffers) == EBufferUpload::Done) use the buffers (now the caller's)
//     worker.Cancel();                                // a newer job, or the end: drops what was made
//     worker.Stop();                                  // before the shared context is destroyed
//
// Start, Submit, Poll, Cancel and Stop are main-thread calls, made with the main context current.
enum class EBufferUpload
{
    None,    // no job
    Running, // filling, or the GL has not yet passed the fence
    Done,    // the buffers were handed over by this Poll; the job is gone
    Failed,  // the GL could not make or fill a buffer (logged); the job is gone
};

class BufferUploadWorker
{
public:
    // A block of memory for one buffer: its bytes are read until the job is done or cancelled.
    struct Block
    {
        const void* data = nullptr;
        size_t bytes = 0;
    };

    BufferUploadWorker() = default;
    ~BufferUploadWorker();
    BufferUploadWorker(const BufferUploadWorker&) = delete;
    BufferUploadWorker& operator=(const BufferUploadWorker&) = delete;

    // Starts the thread, which makes the shared context current there (makeCurrent; false when it
    // cannot) and releases it (release) before it ends. False, logged, when the thread or the
    // context could not be had; the worker is then not running.
    [[nodiscard]] bool Start(std::function<bool()> makeCurrent, std::function<void()> release);
    bool Running() const { return thread.joinable(); }
    // Drops any job and starts this one.
    void Submit(std::vector<Block> blocks);
    // Where the job stands; on Done, buffers holds its buffer names in the blocks' order, which
    // the caller deletes. Waits for nothing: the fence is polled with no timeout.
    EBufferUpload Poll(std::vector<GLuint>& buffers);
    // Drops the job: once this returns, the blocks are no longer read (it waits for at most the
    // piece being copied), and whatever the job made is deleted.
    void Cancel();
    // Cancels, ends the thread and lets the context go. Does nothing when not running.
    void Stop();

    // Bytes one copy into a buffer moves: the wait of a Cancel.
    static constexpr size_t kPieceBytes = size_t{8} << 20;

private:
    enum class EJob
    {
        None,
        Queued,
        Filling,
        Fenced,
        Failed,
    };

    void Run();
    // Makes and fills the buffers of the queued job; false when cancelled or when the GL failed,
    // with what was made deleted.
    bool Fill(uint64_t job, const std::vector<Block>& blocks, std::vector<GLuint>& made);
    // Drops the job's results under the lock; GL names go on the calling thread's context.
    void DropResultLocked();

    std::function<bool()> makeCurrent;
    std::function<void()> release;
    std::thread thread;

    // Guarded by mutex: the job, its state and results, and whether the worker reads its blocks.
    std::mutex mutex;
    std::condition_variable wake;
    uint64_t jobId = 0;
    EJob state = EJob::None;
    std::vector<Block> blocks;
    std::vector<GLuint> buffers;
    GLsync fence = nullptr;
    bool reading = false;
    bool stopping = false;
    // The thread's answer to Start: 0 before, 1 with its context current, -1 without.
    int started = 0;
};
