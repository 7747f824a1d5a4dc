#pragma once

#include "map/engine/gl_state_cache.h"
#include "support/gl_fake/fake_gl.h"

#include <gtest/gtest.h>

// A state cache over the recording fake, calls cleared. The fake outlives the cache, whose
// destructor still makes GL calls.
class EngineFakeGlTest : public ::testing::Test
{
protected:
    void SetUp() override { gl.ClearCalls(); }

    FakeGl gl;
    MapEngine::GLStateCache cache;
};
