#include "effects/limiter_eq_effect.h"

#include <gtest/gtest.h>

#include "../support/limiter_eq_rig.h"

namespace {

TEST(LimiterEqEffect, Builds)
{
    LimiterEqRig rig;
    ASSERT_NE(rig.Build(true), nullptr);
    ASSERT_NE(rig.Build(false), nullptr);
    rig.Finish();
}

}  // namespace
