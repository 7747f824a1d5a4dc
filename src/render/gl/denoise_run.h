#pragma once

#include "render/denoise.h"
#include "render/gl/gl.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The denoise of a finished render, run beside the frames so that the end of a render costs no
// frame more than a piece: reading a large image back at once, or filtering it, would stall the
// frame that does it. The three images (the completed passes' sums, the albedo and the normal
// guide) are read into pixel buffers a band of rows a frame, each band copied out once its fence
// says the GL has filled it, and filtered on a thread of its own. A cancel drops the run at once;
// its thread is joined later, once it has stopped (Reap), never waited for by the cancel.
//
//     run.Start(sources, width, height, samples, scale, filter, wake);
//     if (run.Advance(false))      // once a frame: a band read and one copied, then the filter
//         Show(run.Image(width, height)), run.End();
//
// Main thread only, with the GL context current; the filter's thread touches only the copies it
// was given and calls wake when it ends. Cancel before the context goes: the destructor makes no
// GL call (it only stops and joins the filters' threads).
class DenoiseRun
{
public:
    // The filter a run calls on its thread, with the cancel flag it reads between its steps.
    using Filter = std::function<float*(const float*, int, int, const DenoiseGuides&, const std::atomic<bool>*)>;
    // The completed passes' sums, the albedo and the normal guide, in this order.
    static constexpr int32_t kImages = 3;

    // ---- Life
    DenoiseRun();
    ~DenoiseRun();
    DenoiseRun(const DenoiseRun&) = delete;
    DenoiseRun& operator=(const DenoiseRun&) = delete;

    // ---- The run
    // Starts a run on the images (RGBA float textures of width x height, kept unchanged until the
    // input is copied): the sums of samples passes tell each pixel's variance, scale makes them
    // their mean, which is filtered with the guides and tone-mapped. Reads nothing yet: the first
    // Advance reads the first band. False, logged, when the memory for the copies or the GL's
    // framebuffer to read them through cannot be had: no run then.
    bool Start(const std::array<GLuint, kImages>& sources, int32_t width, int32_t height, int32_t samples, float scale,
               const Filter& filter, void (*wake)());
    // Moves the run on: reads the next band and copies out the oldest one the GL has filled (all
    // of them, the fences waited for, when asked to wait), starts the filter after the last, and
    // joins its thread once it has ended (waited for when asked to). True then: Image holds the
    // result. The call that starts the filter does not look for its end too.
    bool Advance(bool wait);
    // After Advance gave true: the tone-mapped image (the filter's, or the unfiltered mean when it
    // gave none), four floats a pixel, when the run was of that size; null otherwise, and when the
    // GL refused a band of the read-back (logged).
    const float* Image(int32_t width, int32_t height) const;
    // Lets go of a run whose image was taken.
    void End();
    // Stops a running filter and drops the run at once; the thread is joined by a later Reap.
    void Cancel();
    // Joins the dropped runs' threads that have ended, or all of them (waiting) when asked to.
    void Reap(bool wait);

    // ---- Where it stands
    // A run was started and not ended or cancelled.
    bool Pending() const;
    // Its filter has ended: Advance gives true without waiting.
    bool Ready() const;
    // It still copies its read-back out, a band a call: it needs calls to go on.
    bool Copying() const;

private:
    struct Job;
    // Reads the next band of the images into their pixel buffers (all that is left when asked
    // to), a fence after each. True once all are read.
    bool ReadBands(bool all);
    // Reads and copies bands (see Advance) and starts the filter after the last. True once the
    // filter runs.
    bool CopyInput(bool wait);

    std::unique_ptr<Job> job;
    std::vector<std::unique_ptr<Job>> retired;
};
