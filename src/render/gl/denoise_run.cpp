#include "render/gl/denoise_run.h"

#include "core/log.h"
#include "core/memory.h"
#include "render/gl/render_utils.h"
#include "render/render_settings.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

// The run in the order of this file: the job a run copies its images into and filters on its
// thread; Start, Advance and the read-back (bands, fences, copies) it moves on; the end, the
// cancel and the reaping of dropped runs.

namespace
{
// Bytes of the images one frame reads into their pixel buffers: the GL may convert them in the
// call, and a large image read at once would stall its frame.
constexpr size_t kReadbackBandBytes = size_t{4} << 20;
} // namespace

// ---- The job ----------------------------------------------------------------------------------

// What one run needs, copied out of the GL images, and what it gives back. The images reach it
// through pixel buffers, read into them a band of rows a frame: the main thread copies one out per
// frame once its fence says it is filled (the band read in the same frame, where the GL has filled
// it already), then starts the filter's thread, which reads and writes only this. The main thread
// reads the result once the thread is done.
struct DenoiseRun::Job
{
    ~Job()
    {
        cancel.store(true);
        if (thread.joinable())
            thread.join();
    }

    void Run()
    {
        // A band the GL refused leaves holes in the input: no image is better than a wrong one.
        if (readRefused)
        {
            done.store(true, std::memory_order_release);
            return;
        }
        const std::vector<float> variance = SampleMeanVariance(pixels.get(), pixelCount, samples);
        for (size_t i = 0; i < pixelCount; ++i)
        {
            for (size_t c = 0; c < 3; ++c)
                pixels[4 * i + c] *= scale;
            pixels[4 * i + 3] = 1.0f;
        }
        for (size_t i = 0; i < 4 * pixelCount; ++i)
            normal[i] = 2.0f * normal[i] - 1.0f;
        DenoiseGuides guides;
        guides.variance = variance.empty() ? nullptr : variance.data();
        guides.albedo = albedo.get();
        guides.normal = normal.get();
        result = MemBlock<float[]>(filter(pixels.get(), width, height, guides, &cancel));
        if (!cancel.load())
        {
            // Without a filtered image the unfiltered mean is shown and exported instead.
            shown = result ? result.get() : pixels.get();
            for (size_t i = 0; i < pixelCount; ++i)
                for (size_t c = 0; c < 3; ++c)
                    shown[4 * i + c] = ToneMapChannel(shown[4 * i + c]);
        }
        done.store(true, std::memory_order_release);
    }

    // Main thread: the pixel buffers, their fences and the framebuffer they are read through,
    // deleted once copied out or when dropped.
    void ReleaseBuffers()
    {
        if (readFramebuffer != 0)
            GL_CHECK(glDeleteFramebuffers(1, &readFramebuffer));
        readFramebuffer = 0;
        for (Band& band : bands)
            ReleaseBand(band);
        bands.clear();
    }

    float* Image(int32_t index) const
    {
        MemBlock<float[]> const* images[kImages] = {&pixels, &albedo, &normal};
        return images[index]->get();
    }

    int32_t width = 0;
    int32_t height = 0;
    size_t pixelCount = 0;
    int32_t samples = 0;
    float scale = 1.0f;
    MemBlock<float[]> pixels; // the completed passes' sums
    MemBlock<float[]> albedo;
    MemBlock<float[]> normal;
    Filter filter;
    void (*wake)() = nullptr;
    // A band of rows of one image in a pixel buffer of its own, made as it is read: a buffer of a
    // whole large image would cost a frame to make.
    struct Band
    {
        GLuint buffer = 0;
        GLsync fence = nullptr;
        int32_t image = 0;
        int32_t row = 0;
        int32_t rows = 0;
    };
    static void ReleaseBand(Band& band)
    {
        if (band.fence)
            GL_CHECK(glDeleteSync(band.fence));
        band.fence = nullptr;
        if (band.buffer != 0)
            GL_CHECK(glDeleteBuffers(1, &band.buffer));
        band.buffer = 0;
    }
    std::vector<Band> bands;
    // Main thread: the band's rows out of its buffer into its image; a buffer the GL cannot map
    // marks the read refused (logged).
    void CopyBand(const Band& band, size_t rowBytes)
    {
        const size_t length = rowBytes * static_cast<size_t>(band.rows);
        GL_CHECK(glBindBuffer(GL_PIXEL_PACK_BUFFER, band.buffer));
        const void* mapped =
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(length), GL_MAP_READ_BIT);
        GlCheckErrors(__FILE__, __LINE__, "glMapBufferRange");
        if (mapped)
        {
            std::memcpy(Image(band.image) + static_cast<size_t>(band.row) * rowBytes / sizeof(float), mapped, length);
            GL_CHECK(glUnmapBuffer(GL_PIXEL_PACK_BUFFER));
        }
        else
        {
            LOG_ERROR("Denoise: a read-back buffer could not be mapped; the run gives no image\n");
            readRefused = true;
        }
        GL_CHECK(glBindBuffer(GL_PIXEL_PACK_BUFFER, 0));
    }
    // The images read (the owner keeps them while the run copies them) and the rows of all of
    // them read so far, image after image.
    std::array<GLuint, kImages> sources = {};
    GLuint readFramebuffer = 0;
    // The GL refused a band's buffer, read or map (logged): the run ends without an image.
    bool readRefused = false;
    int32_t rowsRead = 0;
    // The bands copied out of their buffers so far, in the order they were read.
    size_t bandsCopied = 0;
    bool InputCopied() const { return rowsRead >= kImages * height && bandsCopied >= bands.size(); }
    MemBlock<float[]> result;
    float* shown = nullptr; // result, or pixels when the filter gave none
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

// ---- Life ---------------------------------------------------------------------------------------

DenoiseRun::DenoiseRun() = default;

DenoiseRun::~DenoiseRun() = default;

// ---- The run ------------------------------------------------------------------------------------

bool DenoiseRun::Start(const std::array<GLuint, kImages>& sources, int32_t width, int32_t height, int32_t samples,
                       float scale, const Filter& filter, void (*wake)())
{
    Cancel();
    const size_t floatBytes = ReadbackBytes(width, height, 4 * sizeof(float));
    auto started = std::make_unique<Job>();
    started->pixels = AllocateReadback<float>(floatBytes);
    started->albedo = AllocateReadback<float>(floatBytes);
    started->normal = AllocateReadback<float>(floatBytes);
    if (!started->pixels || !started->albedo || !started->normal)
        return false;
    started->width = width;
    started->height = height;
    started->pixelCount = ReadbackBytes(width, height, 1);
    started->samples = samples;
    started->scale = scale;
    started->filter = filter;
    started->wake = wake;
    started->sources = sources;
    if (!GL_CHECKED(glGenFramebuffers(1, &started->readFramebuffer)) || started->readFramebuffer == 0)
    {
        // Unnamed, the reads would go through the framebuffer bound for drawing.
        LOG_ERROR("Denoise: the GL refused the read-back's framebuffer\n");
        return false;
    }
    // The first band is read by the first Advance: the frame that starts the run calls it too.
    job = std::move(started);
    return true;
}

bool DenoiseRun::Advance(bool wait)
{
    if (!job)
        return false;
    const bool copying = !job->InputCopied();
    if (copying && !CopyInput(wait))
        return false;
    // The call that starts the filter does not look for its end too: a frame sees it ready first.
    if (!wait && (copying || !job->done.load(std::memory_order_acquire)))
        return false;
    if (job->thread.joinable())
        job->thread.join();
    return true;
}

bool DenoiseRun::ReadBands(bool all)
{
    const int32_t totalRows = kImages * job->height;
    if (job->rowsRead >= totalRows)
        return true;
    const size_t rowBytes = ReadbackBytes(job->width, 1, 4 * sizeof(float));
    const int32_t bandRows = static_cast<int32_t>(std::max<size_t>(1, kReadbackBandBytes / rowBytes));
    int32_t budget = all ? totalRows : bandRows;
    // The read binding is put back: the state cache knows only the framebuffer bound for both.
    GLint previous = 0;
    GL_CHECK(glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous));
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, job->readFramebuffer));
    GL_CHECK(glReadBuffer(GL_COLOR_ATTACHMENT0));
    while (budget > 0 && job->rowsRead < totalRows)
    {
        const int32_t image = job->rowsRead / job->height;
        const int32_t row = job->rowsRead % job->height;
        const int32_t rows = std::min(std::min(budget, bandRows), job->height - row);
        GL_CHECK(glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                        job->sources[static_cast<size_t>(image)], 0));
        Job::Band band;
        band.image = image;
        band.row = row;
        band.rows = rows;
        GL_CHECK(glGenBuffers(1, &band.buffer));
        job->bands.push_back(band);
        GL_CHECK(glBindBuffer(GL_PIXEL_PACK_BUFFER, band.buffer));
        const bool read =
            GL_CHECKED(glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(rowBytes * static_cast<size_t>(rows)),
                                    nullptr, GL_STREAM_READ)) &&
            GL_CHECKED(glReadPixels(0, row, job->width, rows, GL_RGBA, GL_FLOAT, nullptr));
        if (!read)
        {
            LOG_ERROR("Denoise: the GL refused the read-back of rows %d to %d; the run gives no image\n", row,
                      row + rows - 1);
            job->readRefused = true;
        }
        job->bands.back().fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        job->rowsRead += rows;
        budget -= rows;
    }
    GL_CHECK(glBindBuffer(GL_PIXEL_PACK_BUFFER, 0));
    GL_CHECK(glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0));
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous)));
    GL_CHECK(glFlush());
    return job->rowsRead >= totalRows;
}

bool DenoiseRun::CopyInput(bool wait)
{
    if (job->InputCopied())
        return true;
    // A frame reads the next band and copies out the oldest one the GL has filled (on a software
    // rasteriser the one just read): a copy of a large image takes a good part of a frame.
    if (job->rowsRead < kImages * job->height)
        ReadBands(wait);
    const size_t rowBytes = ReadbackBytes(job->width, 1, 4 * sizeof(float));
    while (job->bandsCopied < job->bands.size())
    {
        Job::Band& band = job->bands[job->bandsCopied];
        if (band.fence)
        {
            // Waited for only by an export or a test; a frame looks once and goes on.
            const GLuint64 timeout = wait ? std::numeric_limits<GLuint64>::max() : 0;
            const GLenum status = glClientWaitSync(band.fence, GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
            if (status == GL_TIMEOUT_EXPIRED)
                return false;
            if (status == GL_WAIT_FAILED)
                LOG_ERROR("Denoise: the wait for the read-back failed; the images are read as they are\n");
        }
        // Once a band was refused the run gives no image: the others are only let go.
        if (!job->readRefused)
            job->CopyBand(band, rowBytes);
        Job::ReleaseBand(band);
        ++job->bandsCopied;
        if (!wait)
            break;
    }
    if (!job->InputCopied())
        return false;
    job->ReleaseBuffers();
    try
    {
        job->thread = std::thread([filter = job.get()] {
            filter->Run();
            if (filter->wake)
                filter->wake();
        });
    }
    catch (const std::system_error&)
    {
        LOG_WARNING("Denoise: no thread for the filter; it runs in this frame\n");
        job->Run();
    }
    return true;
}

const float* DenoiseRun::Image(int32_t width, int32_t height) const
{
    if (!job || job->width != width || job->height != height)
        return nullptr;
    return job->shown;
}

// ---- The end, the cancel and the reaping --------------------------------------------------------

void DenoiseRun::End() { job.reset(); }

void DenoiseRun::Cancel()
{
    if (!job)
        return;
    // The filter stops within a few rows; its thread is joined once it has, never waited for here.
    job->cancel.store(true);
    job->ReleaseBuffers();
    retired.push_back(std::move(job));
    Reap(false);
}

void DenoiseRun::Reap(bool wait)
{
    auto finished = [wait](const std::unique_ptr<Job>& dropped) {
        return wait || !dropped->thread.joinable() || dropped->done.load(std::memory_order_acquire);
    };
    // The destructor joins: a done thread at once, the others (only when waiting) once they stop.
    retired.erase(std::remove_if(retired.begin(), retired.end(), finished), retired.end());
}

// ---- Where it stands ----------------------------------------------------------------------------

bool DenoiseRun::Pending() const { return job != nullptr; }

bool DenoiseRun::Ready() const { return job && job->done.load(std::memory_order_acquire); }

bool DenoiseRun::Copying() const { return job && !job->InputCopied(); }
