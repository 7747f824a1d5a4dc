/*
 * Carries one fade timer through a run of progress values and times, checking the opacity, the
 * stored completion time and the fading state after each.
 */
#include "ui/widgets/progress_bar.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ProgressFade, ShowsWhileRunningAndFadesOutAfter)
{
    struct Step
    {
        float progress;
        double time;
        float alpha;
        double doneTime;
        bool fading;
    };
    // One timer carried through the steps, in seconds: the fade lasts as long however few frames
    // draw it.
    const std::vector<Step> steps = {
        {0.2f, 10.0, 1.0f, -1.0, false},  {0.99f, 11.0, 1.0f, -1.0, false}, {1.0f, 20.0, 1.0f, 20.0, true},
        {1.0f, 20.5, 0.5f, 20.0, true},   {1.0f, 21.0, 0.0f, 20.0, false},  {1.0f, 500.0, 0.0f, 20.0, false},
        {0.0f, 501.0, 1.0f, -1.0, false}, {1.5f, 502.0, 1.0f, 502.0, true},
    };
    ASSERT_EQ(kProgressFadeSeconds, 1.0);
    // Negative while no completion is stored. Completion at 20 s stores 20, so at 20.5 s the alpha
    // is 1 - 0.5 / 1.0 = 0.5; progress below 1 resets it.
    double doneTime = -1.0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.time);
        EXPECT_FLOAT_EQ(UpdateProgressFade(doneTime, step.progress, step.time), step.alpha);
        EXPECT_EQ(doneTime, step.doneTime);
        EXPECT_EQ(IsProgressFading(doneTime, step.time), step.fading);
    }
}
